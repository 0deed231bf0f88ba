/*
 * Downloads one body over a new blocking IPv4 connection to port 80. Bytes go from recv straight
 * into the response reader's buffer, and the step the reader returns decides whether the loop
 * stores a piece, ends or receives again. Winsock must already be started, as no session is opened
 * here.
 */
#include "win/range_fetch_win.h"

#include "net/http_request.h"
#include "net/http_response.h"
#include "win/host_connection.h"
#include "win/socket.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

cFetchOutcome FetchHttp(const std::string& url, const cResumeRange& range, int32_t lengthLimit,
                        const std::function<int32_t(const char* data, size_t size)>& store)
{
    cFetchOutcome outcome;
    cResponseReader reader(lengthLimit, range);
    if (!reader.HasBuffer())
        return {SF_ERROR_MEMORY, false};
    cSocket connection(socket(AF_INET, SOCK_STREAM, 0));
    if (!connection.IsValid())
        return {SF_ERROR_SOCKET, false};
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(80);
    if (!FindHostAddress(HostOfAddress(url), server.sin_addr))
        return {SF_ERROR_RESOLVE, false};
    if (const int32_t connected =
            ConnectWithinLimit(connection.Get(), server, [] { return false; }))
        return {connected, false};
    const DWORD sendLimit = SF_IDLE_TIMEOUT_MS;
    setsockopt(connection.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit),
               sizeof(sendLimit));
    const std::string request = BuildRequest(url, range);
    // Not examined: a failed send shows at the first receive.
    send(connection.Get(), request.data(), static_cast<int>(request.size()), 0);

    const ULONGLONG headerDeadline = GetTickCount64() + SF_HEADER_TIMEOUT_MS;
    bool headerPending = true;
    for (;;)
    {
        DWORD limit = SF_IDLE_TIMEOUT_MS;
        if (headerPending)
        {
            const ULONGLONG now = GetTickCount64();
            // One deadline covers all receives of the header, so a server trickling bytes cannot
            // stretch it: with 3000 ms left and a longer idle limit, recv waits at most 3000 ms.
            // Leaving at the deadline also keeps the limit above 0, which SO_RCVTIMEO takes as no
            // timeout.
            if (now >= headerDeadline)
                return {SF_ERROR_TIMEOUT, false};
            limit = static_cast<DWORD>(std::min<ULONGLONG>(headerDeadline - now, limit));
        }
        setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                   sizeof(limit));
        const int count = recv(connection.Get(), reader.Space(), reader.Room(), 0);
        if (count == SOCKET_ERROR)
        {
            const int number = WSAGetLastError();
            // Other Winsock numbers pass through, such as 10054 for a reset; SF_ERROR_RECEIVE
            // stands in for 0, which would read as success.
            return {number == WSAETIMEDOUT ? SF_ERROR_TIMEOUT
                    : number != 0          ? number
                                           : SF_ERROR_RECEIVE,
                    false};
        }
        const cReceiveStep step =
            count == 0 ? reader.Closed() : reader.Received(static_cast<size_t>(count));
        // Checked before the store, so no bytes of an answer that ignored the range reach the
        // caller. The code is 0 here too, so callers must also look at noRange.
        if (step.restartWhole || (step.headerAccepted && range.Requested() && !step.partial))
            return {0, true};
        if (step.headerAccepted)
            headerPending = false;
        // Comes before the error and finish checks so that bytes arriving in the same step are not
        // lost.
        if (step.pieceSize != 0)
            if (const int32_t refused = store(step.piece, step.pieceSize))
                return {refused, false};
        if (step.error != 0)
            return {step.error, false};
        if (step.finished)
            return outcome;
    }
}
