#include "win/range_fetch_win.h"

#include "net/http_request.h"
#include "net/http_response.h"
#include "win/host_connection.h"
#include "win/kept_connections.h"
#include "win/socket.h"

#include <winsock2.h>
#include <windows.h>

namespace
{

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
        DWORD limit = 0;
        if (!NextReceiveLimit(headerPending, headerDeadline, limit))
        {
            outcome = {SF_ERROR_TIMEOUT, false};
            return true;
        }
        // A limit that cannot be set shows as the receive's own failure or time limit.
        HoldReceiveLimit(connection, limit, limitHeld);
        const int count = recv(connection, reader.Space(), reader.Room(), 0);
        const int number = count == SOCKET_ERROR ? WSAGetLastError() : 0;
        // A kept connection the server closed while it was idle ends before its first byte.
        if (count <= 0 && IsStaleEnd(reused, anyByte, count, number))
            return false;
        if (count == SOCKET_ERROR)
        {
            outcome = {ReceiveErrorCode(number), false};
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
    cUrlParts parts;
    // No TLS layer yet: an https address is not sent in the clear.
    if (!SplitUrl(url, parts) || parts.secure)
        return {SF_ERROR_RESOLVE, false};
    // Kept connections are told apart by scheme, host and port.
    const std::string host = parts.Origin();
    const std::string request = BuildRequest(parts, range);
    // A kept connection first (the map's, an earlier range's, a download's), and once more on
    // a new one when the server has closed it.
    DWORD keptLimit = 0;
    const SOCKET kept = cKeptConnections::Instance().Take(host, keptLimit);
    for (bool reuse = kept != INVALID_SOCKET;; reuse = false)
    {
        int32_t code = 0;
        cSocket connection(reuse ? kept
                                 : ConnectToHost(
                                       parts.host, parts.port, [] { return false; }, code));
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
