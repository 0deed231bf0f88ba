// The HTTP exchange a download job's worker runs: one HTTP/1.0 GET to the address's host and
// port over a blocking TCP connection, new or kept from an earlier download
// (win/kept_connections.h). The header rules and the framing of the
// body are the portable response reader's (http_response.cpp); this file makes the
// Windows Sockets calls and carries out the reader's steps on the job.
#include "net/http_request.h"
#include "net/http_response.h"
#include "win/download_job_win.h"
#include "win/kept_connections.h"
#include "win/host_connection.h"
#include "win/socket.h"

#include <limits>

// The worker's connection for one exchange: watched by the job's Stop while it is held, and
// either closed or, after an answer that allows it, kept for the next download on its host.
class cExchangeConnection
{
public:
    cExchangeConnection(cWindowsDownloadJob& job, SOCKET s, bool reused, DWORD receiveLimit)
        : m_job(job), m_socket(s), m_reused(reused), m_receiveLimit(receiveLimit)
    {
        m_job.WatchConnection(m_socket.Get());
    }
    ~cExchangeConnection() { Close(); }
    cExchangeConnection(const cExchangeConnection&) = delete;
    cExchangeConnection& operator=(const cExchangeConnection&) = delete;

    SOCKET Get() const { return m_socket.Get(); }
    // Came from an earlier download: the server may have closed it while it was idle.
    bool Reused() const { return m_reused; }
    void Close()
    {
        if (!m_socket.IsValid())
            return;
        m_job.WatchConnection(INVALID_SOCKET);
        m_socket.Close();
    }
    void Keep(const std::string& host)
    {
        m_job.WatchConnection(INVALID_SOCKET);
        cKeptConnections::Instance().Put(host, m_socket.Detach(), m_receiveLimit);
    }
    // The receive limit the socket holds (SO_RCVTIMEO), 0 while none has been set; the limit
    // is set only when it changes, and a kept connection carries it to the next exchange.
    bool SetReceiveLimit(DWORD milliseconds)
    {
        return HoldReceiveLimit(m_socket.Get(), milliseconds, m_receiveLimit);
    }

private:
    cWindowsDownloadJob& m_job;
    cSocket m_socket;
    const bool m_reused;
    DWORD m_receiveLimit;
};

// Carries out one step of the reader on the job; answers false once the job has ended.
bool cHttpExchange::ApplyStep(cWindowsDownloadJob& job, const cReceiveStep& step,
                              const cResponseReader& reader, const std::string& host,
                              cExchangeConnection& connection)
{
    int32_t code = 0;
    if (step.headerAccepted)
    {
        // A continued part counts the bytes it keeps: the job's length is the whole file's.
        // The reader's limit and range are the job's 32-bit ones, so both fit.
        job.PublishLength(static_cast<int32_t>(step.resumedFrom + step.contentLength));
        code = job.OpenStore(static_cast<int32_t>(step.resumedFrom));
    }
    if (code == 0 && step.pieceSize != 0)
        code = job.StorePiece(step.piece, step.pieceSize);
    if (code == 0)
        code = step.error;
    if (code == 0 && !step.finished && !step.restartWhole)
        return true;
    // Kept before the finish is announced, so that the download the owner starts next on
    // this host finds it.
    if (code == 0 && step.finished && reader.MayReuseConnection() && !job.StopRequested())
        connection.Keep(host);
    else
        connection.Close();
    if (step.restartWhole)
        return false;
    if (code == 0)
        code = job.Finish();
    if (code != 0)
        job.Fail(code);
    return false;
}

cHttpExchange::eEnd cHttpExchange::RunOnConnection(cWindowsDownloadJob& job,
                                                   cExchangeConnection& connection,
                                                   cResponseReader& reader,
                                                   const std::string& request,
                                                   const std::string& host)
{
    // Not examined on a new connection: a failed send shows at the first receive, as its
    // error or as no status. On a kept one it is how a closed connection may first show.
    if (send(connection.Get(), request.data(), static_cast<int>(request.size()), 0) ==
            SOCKET_ERROR &&
        connection.Reused() && !job.StopRequested())
        return eEnd::STALE;

    const ULONGLONG headerDeadline = GetTickCount64() + SF_HEADER_TIMEOUT_MS;
    bool headerPending = true;
    bool anyByte = false;
    for (;;)
    {
        DWORD limit = 0;
        if (!NextReceiveLimit(headerPending, headerDeadline, limit))
        {
            connection.Close();
            job.Fail(SF_ERROR_TIMEOUT);
            return eEnd::ENDED;
        }
        // Set only when it changes: once for the whole body, so a receive costs no more, and
        // on a kept connection not at all while the header's time is whole (its deadline is
        // taken just before the first receive, mostly within the same millisecond).
        if (!connection.SetReceiveLimit(limit))
        {
            const int number = WSAGetLastError();
            connection.Close();
            job.Fail(number != 0 ? number : SF_ERROR_RECEIVE);
            return eEnd::ENDED;
        }
        const int count = recv(connection.Get(), reader.Space(), reader.Room(), 0);
        // Taken before the socket is closed, which may overwrite it.
        const int number = count == SOCKET_ERROR ? WSAGetLastError() : 0;
        if (job.StopRequested())
        {
            connection.Close();
            job.Fail(SF_ERROR_STOPPED);
            return eEnd::ENDED;
        }
        if (count <= 0 && IsStaleEnd(connection.Reused(), anyByte, count, number))
        {
            connection.Close();
            return eEnd::STALE;
        }
        if (count == SOCKET_ERROR)
        {
            connection.Close();
            job.Fail(ReceiveErrorCode(number));
            return eEnd::ENDED;
        }
        anyByte = anyByte || count > 0;
        const cReceiveStep step =
            count == 0 ? reader.Closed() : reader.Received(static_cast<size_t>(count));
        if (step.headerAccepted)
            headerPending = false;
        if (!ApplyStep(job, step, reader, host, connection))
            return step.restartWhole ? eEnd::RESTART_WHOLE : eEnd::ENDED;
    }
}

// One exchange, asking for `range` when it is requested. Answers true when the server
// answered a range request with some other part: nothing was stored, and the job may ask
// again for the whole file. Otherwise the job has finished or failed when this returns.
bool cHttpExchange::RunExchange(cWindowsDownloadJob& job, const cResumeRange& range)
{
    cUrlParts url;
    // No TLS layer yet: an https address is not sent in the clear.
    if (!SplitUrl(job.m_url, url) || url.secure)
    {
        job.Fail(SF_ERROR_RESOLVE);
        return false;
    }
    const std::string request = BuildRequest(url, range);
    // Kept connections are told apart by scheme, host and port.
    const std::string host = url.Origin();
    // The reader's receive buffer is on the heap: at SF_RECEIVE_BUFFER bytes it would not
    // fit a thread stack of default size.
    cResponseReader reader(
        job.m_inMemory ? SF_MEMORY_BODY_LIMIT : std::numeric_limits<int32_t>::max(), range);
    if (!reader.HasBuffer())
    {
        job.Fail(SF_ERROR_MEMORY);
        return false;
    }
    // A kept connection first; when the server turns out to have closed it, once more on a
    // new one, which is no failure: servers close idle connections whenever they like.
    DWORD keptLimit = 0;
    const SOCKET kept = cKeptConnections::Instance().Take(host, keptLimit);
    for (bool reuse = kept != INVALID_SOCKET;; reuse = false)
    {
        if (job.StopRequested())
        {
            if (reuse)
                closesocket(kept);
            job.Fail(SF_ERROR_STOPPED);
            return false;
        }
        int32_t code = 0;
        const SOCKET s =
            reuse ? kept
                  : ConnectToHost(
                        url.host, url.port, [&job] { return job.StopRequested(); }, code);
        if (s == INVALID_SOCKET)
        {
            job.Fail(code);
            return false;
        }
        cExchangeConnection connection(job, s, reuse, reuse ? keptLimit : 0);
        const eEnd end = RunOnConnection(job, connection, reader, request, host);
        if (end != eEnd::STALE || !reuse)
            return end == eEnd::RESTART_WHOLE;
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
}
