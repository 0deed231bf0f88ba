#include "win/range_fetch_win.h"

#include "net/http_request.h"
#include "net/http_response.h"
#include "win/host_connection.h"
#include "win/kept_connections.h"
#include "win/socket.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

namespace
{

// A new connection to port 80 of `host`, or INVALID_SOCKET with `code` set.
SOCKET ConnectNew(const std::string& host, int32_t& code)
{
    cSocket connection(socket(AF_INET, SOCK_STREAM, 0));
    if (!connection.IsValid())
    {
        code = SF_ERROR_SOCKET;
        return INVALID_SOCKET;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(80);
    if (!FindHostAddress(host, server.sin_addr))
    {
        code = SF_ERROR_RESOLVE;
        return INVALID_SOCKET;
    }
    code = ConnectWithinLimit(connection.Get(), server, [] { return false; });
    if (code != 0)
        return INVALID_SOCKET;
    const DWORD sendLimit = SF_IDLE_TIMEOUT_MS;
    setsockopt(connection.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit),
               sizeof(sendLimit));
    // The next range's request goes out at once on a kept connection, not held back for an
    // acknowledgement.
    const BOOL noDelay = TRUE;
    setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof(noDelay));
    return connection.Detach();
}

// One GET on `connection`. False when the connection was kept from an earlier answer and the
// server had closed it: nothing came and nothing was stored, and the request is to be made
// again on a new one. Otherwise `outcome` is the fetch's, and `keep` whether the connection
// may carry the next request. `limitHeld` is the receive time limit the connection holds, kept
// up to date.
bool FetchOn(SOCKET connection, bool reused, const std::string& request, const cResumeRange& range,
             int32_t lengthLimit,
             const std::function<int32_t(const char* data, size_t size)>& store,
             cFetchOutcome& outcome, bool& keep, DWORD& limitHeld)
{
    keep = false;
    outcome = cFetchOutcome{};
    cResponseReader reader(lengthLimit, range);
    if (!reader.HasBuffer())
    {
        outcome = {SF_ERROR_MEMORY, false};
        return true;
    }
    // Not examined on a new connection: a failed send shows at the first receive.
    if (send(connection, request.data(), static_cast<int>(request.size()), 0) == SOCKET_ERROR &&
        reused)
        return false;

    const ULONGLONG headerDeadline = GetTickCount64() + SF_HEADER_TIMEOUT_MS;
    bool headerPending = true;
    bool anyByte = false;
    for (;;)
    {
        DWORD limit = SF_IDLE_TIMEOUT_MS;
        if (headerPending)
        {
            const ULONGLONG now = GetTickCount64();
            if (now >= headerDeadline)
            {
                outcome = {SF_ERROR_TIMEOUT, false};
                return true;
            }
            limit = static_cast<DWORD>(std::min<ULONGLONG>(headerDeadline - now, limit));
        }
        // Set only when it changes: each setting is a round trip to the wineserver under Wine.
        if (limit != limitHeld)
        {
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                       sizeof(limit));
            limitHeld = limit;
        }
        const int count = recv(connection, reader.Space(), reader.Room(), 0);
        const int number = count == SOCKET_ERROR ? WSAGetLastError() : 0;
        // A kept connection the server closed while it was idle ends before its first byte.
        if (reused && !anyByte &&
            (count == 0 || number == WSAECONNRESET || number == WSAECONNABORTED ||
             number == WSAENOTCONN || number == WSAESHUTDOWN))
            return false;
        if (count == SOCKET_ERROR)
        {
            outcome = {number == WSAETIMEDOUT ? SF_ERROR_TIMEOUT
                       : number != 0          ? number
                                              : SF_ERROR_RECEIVE,
                       false};
            return true;
        }
        anyByte = anyByte || count > 0;
        const cReceiveStep step =
            count == 0 ? reader.Closed() : reader.Received(static_cast<size_t>(count));
        if (step.restartWhole || (step.headerAccepted && range.Requested() && !step.partial))
        {
            outcome = {0, true};
            return true;
        }
        if (step.headerAccepted)
            headerPending = false;
        if (step.pieceSize != 0)
            if (const int32_t refused = store(step.piece, step.pieceSize))
            {
                outcome = {refused, false};
                return true;
            }
        if (step.error != 0)
        {
            outcome = {step.error, false};
            return true;
        }
        if (step.finished)
        {
            keep = reader.MayReuseConnection();
            return true;
        }
    }
}

} // namespace

cFetchOutcome FetchHttp(const std::string& url, const cResumeRange& range, int32_t lengthLimit,
                        const std::function<int32_t(const char* data, size_t size)>& store)
{
    const std::string host = HostOfAddress(url);
    const std::string request = BuildRequest(url, range);
    // A kept connection first (the map's, an earlier range's, a download's), and once more on
    // a new one when the server has closed it.
    DWORD keptLimit = 0;
    const SOCKET kept = cKeptConnections::Instance().Take(host, keptLimit);
    for (bool reuse = kept != INVALID_SOCKET;; reuse = false)
    {
        int32_t code = 0;
        cSocket connection(reuse ? kept : ConnectNew(host, code));
        if (!connection.IsValid())
            return {code, false};
        // 0 until a limit is set on a new connection.
        DWORD limitHeld = reuse ? keptLimit : 0;
        cFetchOutcome outcome;
        bool keep = false;
        if (!FetchOn(connection.Get(), reuse, request, range, lengthLimit, store, outcome, keep,
                     limitHeld))
            continue;
        if (keep)
            cKeptConnections::Instance().Put(host, connection.Detach(), limitHeld);
        return outcome;
    }
}
