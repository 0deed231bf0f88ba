#include "download/http_fetch.h"

#include "download/kept_connections.h"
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
eAttempt FetchOn(cConnection& connection, bool reused, const std::string& request,
                 const cFetch& fetch, char* receiveBuffer, cJobStop& stop, cFetchSink& sink,
                 cFetchOutcome& outcome, bool& keep)
{
    keep = false;
    outcome = cFetchOutcome{};
    cResponseReader reader(receiveBuffer, fetch.lengthLimit, fetch.range);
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
    // No TLS layer yet: an https address is not sent in the clear.
    if (!SplitUrl(fetch.url, url) || url.secure)
        return {SF_ERROR_RESOLVE, false};
    const std::string request = BuildRequest(url, fetch.range);
    // Kept connections are told apart by scheme, host and port.
    const std::string host = url.Origin();
    // A kept connection first (a download's, the map's, an earlier range's); when the server
    // turns out to have closed it, once more on a new one, which is no failure: servers close
    // idle connections whenever they like.
    std::unique_ptr<cConnection> kept = cKeptConnections::Instance().Take(host);
    for (bool reuse = kept != nullptr;; reuse = false)
    {
        if (stop.Requested())
            return {SF_ERROR_STOPPED, false};
        int32_t code = 0;
        std::unique_ptr<cConnection> connection =
            reuse ? std::move(kept)
                  : OpenConnection(
                        url.host, url.port, [&stop] { return stop.Requested(); }, code);
        if (!connection)
            return {code, false};
        cStopWatch watch(stop, *connection);
        cFetchOutcome outcome;
        bool keep = false;
        if (FetchOn(*connection, reuse, request, fetch, receiveBuffer, stop, sink, outcome, keep) ==
            eAttempt::STALE)
            continue;
        // No longer this download's: a stop must not reach it in another one's hands.
        watch.End();
        if (keep)
            cKeptConnections::Instance().Put(host, std::move(connection));
        return outcome;
    }
}
