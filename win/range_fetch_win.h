// One HTTP/1.0 GET on the calling thread, for the pieces of a block patch: the map into
// memory, and each missing range of the new file handed to the caller as it arrives. The
// header rules and the body's framing are the portable response reader's; the limits of time
// are the download job's (net/download_result.h). Runs on a download job's worker, or a
// thread of its patch. The request goes over a connection kept open from an earlier answer
// to the host where one is idle (win/kept_connections.h), which spares it the new
// connection's round trip and slow start, and the connection is kept again after an answer
// that allows it.
#pragma once

#include "net/http_range.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct cFetchOutcome
{
    // 0, or the result code the exchange failed with (net/download_result.h).
    int32_t code = 0;
    // A range was asked for and the server answered otherwise (200 with everything, or 206
    // with another range): nothing was handed over, and the caller should not ask for ranges.
    bool noRange = false;
};

// Fetches `range` of `url` (the whole body when the range is not requested), no more than
// `lengthLimit` bytes, handing each piece to `store` in order; a non-zero answer of `store`
// ends the fetch with that code.
cFetchOutcome FetchHttp(const std::string& url, const cResumeRange& range, int32_t lengthLimit,
                        const std::function<int32_t(const char* data, size_t size)>& store);
