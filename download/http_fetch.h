// The one receive loop of the download engine: one HTTP/1.0 GET over a connection kept from an
// earlier answer to the host where one is idle (download/kept_connections.h), else a new one
// (download/connection.h), for a whole body, a part being continued, a block map or a block
// patch's missing range alike; straight to the host or by the player's proxy
// (download/proxy_route.h), as the run decided for the host. The header rules and the body's
// framing are the portable response reader's (net/http_response.h); the time limits are
// net/download_limits.h's. A stop of the download (download/job_stop.h) reaches every phase: the
// connection attempt looks at it, the connection is watched while it is held, and each receive is
// followed by a look.
#pragma once

#include "download/job_stop.h"
#include "net/http_range.h"
#include "net/http_response.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What one fetch asks for.
struct cFetch
{
    // The address (net/server_address.h): a whole "http://" address, or a bare host's
    // "HOST/PATH".
    std::string url;
    // The part asked for; not requested for the whole body.
    cResumeRange range;
    // The largest announced length the caller can hold.
    int64_t lengthLimit = 0;
    // A range may be answered with the whole body ("200 OK"), which the caller then stores from
    // its first byte (a part being continued). Otherwise such an answer ends the fetch with
    // `noRange` (a block patch's range).
    bool wholeAnswerServes = false;
};

// Where the answer goes, called on the fetching thread in the answer's order.
class cFetchSink
{
public:
    // The header was accepted (`step` says its length and, for a 206 of the range asked for,
    // where the body continues): 0, or a result code that ends the fetch.
    virtual int32_t Header(const cReceiveStep& step) = 0;
    // The next piece of the body: 0, or a result code that ends the fetch.
    virtual int32_t Piece(const char* data, size_t size) = 0;

protected:
    ~cFetchSink() = default;
};

struct cFetchOutcome
{
    // 0 when the whole answer was handed over, else the result code the fetch failed with
    // (net/download_result.h), the sink's own among them.
    int32_t code = 0;
    // A range was asked for and the server answered otherwise (another range, or the whole
    // body when that does not serve): nothing was handed over.
    bool noRange = false;
};

// Fetches on the calling thread into `receiveBuffer`, SF_RECEIVE_BUFFER bytes of the caller's
// (null fails with SF_ERROR_MEMORY). A kept connection that the server turns out to have
// closed is no failure: the request goes once more on a new one. After a whole answer that
// allows it, the connection is kept for the next fetch before this returns.
cFetchOutcome FetchHttp(const cFetch& fetch, char* receiveBuffer, cJobStop& stop, cFetchSink& sink);
