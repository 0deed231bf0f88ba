#include "download/http_fetch.h"

#include "download/kept_connections.h"
#include "download/proxy_route.h"
#include "net/download_limits.h"
#include "net/download_result.h"
#include "net/http_request.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace
{

uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The longest the next receive may wait: while the header is gathered only what is left of
// the header's time (false once it has passed), afterwards the idle limit.
bool NextReceiveLimit(bool headerPending, uint64_t headerDeadline, uint32_t& limit)
{
    limit = SF_IDLE_TIMEOUT_MS;
    if (!headerPending)
        return true;
    const uint64_t now = NowMs();
    if (now >= headerDeadline)
        return false;
    limit = static_cast<uint32_t>(std::min<uint64_t>(headerDeadline - now, limit));
    return true;
}

// How one GET on one connection ended.
enum class eAttempt
{
    ANSWERED, // the outcome is the fetch's
    STALE,    // a kept connection had been closed by the server: nothing came, nothing stored
};

// One GET on `connection`; `keep` tells whether the connection may carry the next request.
eAttempt FetchOn(cConnection& connection, bool reused, bool throughProxy,
                 const std::string& request, const cFetch& fetch, char* receiveBuffer,
                 cJobStop& stop, cFetchSink& sink, cFetchOutcome& outcome, bool& keep)
{
    keep = false;
    outcome = cFetchOutcome{};
    cResponseReader reader(receiveBuffer, fetch.lengthLimit, fetch.range);
    if (throughProxy)
        reader.SetThroughProxy();
    // Not examined on a new connection: a failed send shows at the first receive, as its
    // error or as no status. On a kept one it is how a closed connection may first show.
    if (!connection.Send(request.data(), request.size()) && reused && !stop.Requested())
        return eAttempt::STALE;

    const uint64_t headerDeadline = NowMs() + SF_HEADER_TIMEOUT_MS;
    bool headerPending = true;
    bool anyByte = false;
    for (;;)
    {
        uint32_t limit = 0;
        if (!NextReceiveLimit(headerPending, headerDeadline, limit))
        {
            outcome.code = SF_ERROR_TIMEOUT;
            return eAttempt::ANSWERED;
        }
        const cReceived received =
            connection.Receive(reader.Space(), static_cast<size_t>(reader.Room()), limit);
        if (stop.Requested())
        {
            outcome.code = SF_ERROR_STOPPED;
            return eAttempt::ANSWERED;
        }
        // A kept connection the server closed while it was idle ends before its first byte.
        if (received.count <= 0 && reused && !anyByte &&
            (received.count == 0 || received.peerEnded))
            return eAttempt::STALE;
        if (received.count < 0)
        {
            outcome.code = received.code;
            return eAttempt::ANSWERED;
        }
        anyByte = anyByte || received.count > 0;
        const cReceiveStep step = received.count == 0
                                      ? reader.Closed()
                                      : reader.Received(static_cast<size_t>(received.count));
        if (step.restartWhole || (step.headerAccepted && fetch.range.Requested() && !step.partial &&
                                  !fetch.wholeAnswerServes))
        {
            outcome.noRange = true;
            return eAttempt::ANSWERED;
        }
        int32_t code = 0;
        if (step.headerAccepted)
        {
            headerPending = false;
            code = sink.Header(step);
        }
        if (code == 0 && step.pieceSize != 0)
            code = sink.Piece(step.piece, step.pieceSize);
        if (code == 0)
            code = step.error;
        if (code != 0)
        {
            outcome.code = code;
            return eAttempt::ANSWERED;
        }
        if (step.finished)
        {
            keep = reader.MayReuseConnection() && !stop.Requested();
            return eAttempt::ANSWERED;
        }
    }
}

} // namespace

cFetchOutcome FetchHttp(const cFetch& fetch, char* receiveBuffer, cJobStop& stop, cFetchSink& sink)
{
    if (receiveBuffer == nullptr)
        return {SF_ERROR_MEMORY, false};
    cUrlParts url;
    if (!SplitUrl(fetch.url, url))
        return {SF_ERROR_RESOLVE, false};
    const std::string request = BuildRequest(url, fetch.range);
    // The player's proxy, decided once for this destination in the run (download/proxy_route.h).
    const cProxyRoute route = PlayerProxyRoute(url.secure ? "https" : "http", url.host, url.port);
    // A plain request goes to the proxy as it is, in absolute form, and its answer may be the
    // proxy's own; an HTTPS one goes through the proxy's tunnel, its answer the host's.
    const bool forwarded = !route.Direct() && !url.secure;
    const bool tunneled = !route.Direct() && url.secure;
    // Kept connections are told apart by scheme, host and port, and by the proxy they go
    // through.
    const std::string host =
        route.Direct() ? url.Origin() : url.Origin() + " via " + route.server->Name();
    // A kept connection first (a download's, the map's, an earlier range's); when the server
    // turns out to have closed it, once more on a new one, which is no failure: servers close
    // idle connections whenever they like.
    std::unique_ptr<cConnection> kept = cKeptConnections::Instance().Take(host);
    const cStopTest stopRequested = [&stop] { return stop.Requested(); };
    for (bool reuse = kept != nullptr;; reuse = false)
    {
        if (stop.Requested())
            return {SF_ERROR_STOPPED, false};
        int32_t code = 0;
        std::unique_ptr<cConnection> connection;
        if (reuse)
            connection = std::move(kept);
        else if (route.Direct())
            connection = OpenConnection(url.host, url.port, stopRequested, code);
        else
        {
            connection =
                OpenConnection(route.server->host, route.server->port, stopRequested, code);
            // The proxy is the player's to mend: no connection straight to the host is tried.
            code = ProxyConnectCode(code);
        }
        if (!connection)
            return {code, false};
        // A new connection to an https address: the watch is on the connection below, which
        // the TLS one shuts down through, so that a stop reaches its handshake as well.
        cStopWatch watch(stop, *connection);
        if (tunneled && !reuse)
        {
            code = OpenProxyTunnel(*connection, url.host, url.port, stopRequested);
            if (code != 0)
                return {code, false};
        }
        if (url.secure && !reuse)
            if (const int32_t refused = StartTls(connection, url.host))
                return {stop.Requested() ? SF_ERROR_STOPPED : refused, false};
        cFetchOutcome outcome;
        bool keep = false;
        if (FetchOn(*connection, reuse, forwarded, request, fetch, receiveBuffer, stop, sink,
                    outcome, keep) == eAttempt::STALE)
            continue;
        // No longer this download's: a stop must not reach it in another one's hands.
        watch.End();
        if (keep)
            cKeptConnections::Instance().Put(host, std::move(connection));
        return outcome;
    }
}
