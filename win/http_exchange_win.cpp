// The HTTP exchange a download job's worker runs: one HTTP/1.0 GET to port 80 of the
// address's host over a blocking TCP connection. The header rules and the framing of the
// body are the portable response reader's (http_response.cpp); this file makes the
// Windows Sockets calls and carries out the reader's steps on the job.
#include "net/http_request.h"
#include "net/http_response.h"
#include "win/download_job_win.h"
#include "win/socket.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{

// The host's IPv4 address: a dotted address as it is, else the first address its name
// resolves to. False when neither works.
bool FindHostAddress(const std::string& host, in_addr& address)
{
    address.s_addr = inet_addr(host.c_str());
    if (address.s_addr != INADDR_NONE)
        return true;
    const hostent* entry = gethostbyname(host.c_str());
    if (entry == nullptr || entry->h_addrtype != AF_INET ||
        entry->h_length != sizeof(address.s_addr) || entry->h_addr_list == nullptr ||
        entry->h_addr_list[0] == nullptr)
        return false;
    std::memcpy(&address.s_addr, entry->h_addr_list[0], sizeof(address.s_addr));
    return true;
}

// Connects within SF_CONNECT_TIMEOUT_MS: the connection attempt runs without blocking and a
// select waits for its outcome. Leaves the socket blocking again. Answers 0,
// SF_ERROR_CONNECT or SF_ERROR_TIMEOUT.
int32_t ConnectWithinLimit(SOCKET s, const sockaddr_in& server)
{
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR)
        return SF_ERROR_CONNECT;
    if (connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == SOCKET_ERROR)
    {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return SF_ERROR_CONNECT;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval limit{static_cast<long>(SF_CONNECT_TIMEOUT_MS / 1000),
                      static_cast<long>(SF_CONNECT_TIMEOUT_MS % 1000) * 1000};
        const int ready = select(0, nullptr, &writable, &failed, &limit);
        if (ready == 0)
            return SF_ERROR_TIMEOUT;
        if (ready == SOCKET_ERROR || FD_ISSET(s, &failed) || !FD_ISSET(s, &writable))
            return SF_ERROR_CONNECT;
        int error = 0;
        int size = sizeof(error);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) ==
                SOCKET_ERROR ||
            error != 0)
            return SF_ERROR_CONNECT;
    }
    u_long blocking = 0;
    return ioctlsocket(s, FIONBIO, &blocking) == SOCKET_ERROR ? SF_ERROR_CONNECT : 0;
}

// The longest the next receive may wait, in milliseconds.
bool SetReceiveLimit(SOCKET s, DWORD milliseconds)
{
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                      sizeof(milliseconds)) != SOCKET_ERROR;
}

} // namespace

// Carries out one step of the reader on the job; answers false once the job has ended.
bool cHttpExchange::ApplyStep(cWindowsDownloadJob& job, const cReceiveStep& step,
                              cSocket& connection)
{
    int32_t code = 0;
    if (step.headerAccepted)
    {
        // A continued part counts the bytes it keeps: the job's length is the whole file's.
        job.PublishLength(step.resumedFrom + step.contentLength);
        code = job.OpenStore(step.resumedFrom);
    }
    if (code == 0 && step.pieceSize != 0)
        code = job.StorePiece(step.piece, step.pieceSize);
    if (code == 0)
        code = step.error;
    if (code == 0 && !step.finished && !step.restartWhole)
        return true;
    connection.Close();
    if (step.restartWhole)
        return false;
    if (code == 0)
        code = job.Finish();
    if (code != 0)
        job.Fail(code);
    return false;
}

// One exchange, asking for `range` when it is requested. Answers true when the server
// answered a range request with some other part: nothing was stored, and the job may ask
// again for the whole file. Otherwise the job has finished or failed when this returns.
bool cHttpExchange::RunExchange(cWindowsDownloadJob& job, const cResumeRange& range)
{
    const std::string request = BuildRequest(job.m_url, range);
    const std::string host = HostOfAddress(job.m_url);
    // The reader's receive buffer is on the heap: at SF_RECEIVE_BUFFER bytes it would not
    // fit a thread stack of default size.
    cResponseReader reader(
        job.m_inMemory ? SF_MEMORY_BODY_LIMIT : std::numeric_limits<int32_t>::max(), range);
    if (!reader.HasBuffer())
    {
        job.Fail(SF_ERROR_MEMORY);
        return false;
    }

    cSocket connection(socket(AF_INET, SOCK_STREAM, 0));
    if (!connection.IsValid())
    {
        job.Fail(SF_ERROR_SOCKET);
        return false;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(80);
    if (!FindHostAddress(host, server.sin_addr))
    {
        connection.Close();
        job.Fail(SF_ERROR_RESOLVE);
        return false;
    }
    const int32_t connected = ConnectWithinLimit(connection.Get(), server);
    if (connected != 0)
    {
        connection.Close();
        job.Fail(connected);
        return false;
    }
    // A request of a few hundred bytes fits any send buffer; the limit only guards a peer
    // that accepted and then stopped reading with a full window.
    const DWORD sendLimit = SF_IDLE_TIMEOUT_MS;
    setsockopt(connection.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit),
               sizeof(sendLimit));
    // Not examined: a failed send shows at the first receive, as its error or as no status.
    send(connection.Get(), request.data(), static_cast<int>(request.size()), 0);

    const ULONGLONG headerDeadline = GetTickCount64() + SF_HEADER_TIMEOUT_MS;
    bool headerPending = true;
    DWORD limitSet = 0; // the receive limit the socket holds; 0 until the first is set
    for (;;)
    {
        // While the header is gathered each receive may wait only for what is left of the
        // header's time; afterwards each may wait the idle limit.
        DWORD limit = SF_IDLE_TIMEOUT_MS;
        if (headerPending)
        {
            const ULONGLONG now = GetTickCount64();
            if (now >= headerDeadline)
            {
                connection.Close();
                job.Fail(SF_ERROR_TIMEOUT);
                return false;
            }
            limit = static_cast<DWORD>(std::min<ULONGLONG>(headerDeadline - now, limit));
        }
        // Set only when it changes: once for the whole body, so a receive costs no more.
        if (limit != limitSet && !SetReceiveLimit(connection.Get(), limit))
        {
            const int number = WSAGetLastError();
            connection.Close();
            job.Fail(number != 0 ? number : SF_ERROR_RECEIVE);
            return false;
        }
        limitSet = limit;
        const int count = recv(connection.Get(), reader.Space(), reader.Room(), 0);
        if (count == SOCKET_ERROR)
        {
            // Taken before the socket is closed, which may overwrite it.
            const int number = WSAGetLastError();
            connection.Close();
            job.Fail(number == WSAETIMEDOUT ? SF_ERROR_TIMEOUT
                     : number != 0          ? number
                                            : SF_ERROR_RECEIVE);
            return false;
        }
        const cReceiveStep step =
            count == 0 ? reader.Closed() : reader.Received(static_cast<size_t>(count));
        if (step.headerAccepted)
            headerPending = false;
        if (!ApplyStep(job, step, connection))
            return step.restartWhole;
    }
}

void cHttpExchange::Run(cWindowsDownloadJob& job)
{
    if (RunBlockPatch(job))
    {
        job.NotifyEnd();
        return;
    }
    // A kept part is continued only if the server sends exactly its rest; any other partial
    // answer costs one more request, for the whole file.
    const cResumeRange range = job.FindResumablePart();
    if (RunExchange(job, range))
    {
        job.DiscardPart();
        RunExchange(job, cResumeRange{});
    }
    job.NotifyEnd();
}
