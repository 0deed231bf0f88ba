// Fuzz entry point for the response reader: the input is a server's response, fed to the
// reader in pieces whose size the input's first bytes choose, as receives would bring it.
// Checked on every input, because the download job relies on each of them:
//  - a body piece lies inside the receive buffer and comes only after the header;
//  - the pieces never add up to more than the announced length (nothing is stored past a
//    memory block of that length);
//  - a step never both fails and finishes, and finishing means exactly the announced length;
//  - a resumed exchange (first byte 192 to 223 asks for the rest of a 100-byte file, 224
//    and up for the rest of a 5 GiB file from just past 4 GiB)
//    accepts a partial answer only as exactly that rest, and asks to start over without
//    storing anything; an exchange that asked for no range never does either.
#include "net/http_response.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Small limits reach the "more than the job can hold" path; 128 to 159 use the memory
    // body's limit, 160 and up the largest length a file may have (2^63 - 1).
    const int64_t limit = data[0] < 128   ? 64 * static_cast<int64_t>(data[0])
                          : data[0] < 160 ? SF_MEMORY_BODY_LIMIT
                                          : INT64_MAX;
    cResumeRange range;
    if (data[0] >= 224)
        range = cResumeRange{(int64_t(1) << 32) + (data[0] & 0x1f), int64_t(5) << 30};
    else if (data[0] >= 192)
        range = cResumeRange{1 + (data[0] & 0x3f), 100};
    const size_t pieceSize = 1 + static_cast<size_t>(data[1]) * 37;
    data += 2;
    size -= 2;

    cResponseReader reader(limit, range);
    if (!reader.HasBuffer())
        return 0;
    const char* const bufferBegin = reader.Space();
    const char* const bufferEnd = bufferBegin + SF_RECEIVE_BUFFER;

    bool accepted = false;
    int64_t length = 0;
    int64_t stored = 0;
    size_t offset = 0;
    while (offset < size)
    {
        const size_t room = static_cast<size_t>(reader.Room());
        Require(room > 0);
        const size_t count = std::min({pieceSize, size - offset, room});
        std::memcpy(reader.Space(), data + offset, count);
        offset += count;

        const cReceiveStep step = reader.Received(count);
        Require(!(step.error != 0 && step.finished));
        Require(!step.restartWhole || (range.Requested() && !step.headerAccepted &&
                                       step.pieceSize == 0 && step.error == 0));
        Require(step.resumedFrom == 0 || (step.headerAccepted && step.resumedFrom == range.offset &&
                                          step.contentLength == range.total - range.offset));
        if (step.headerAccepted)
        {
            Require(!accepted);
            accepted = true;
            length = step.contentLength;
            Require(length >= 0);
        }
        if (step.pieceSize != 0)
        {
            Require(accepted);
            Require(step.piece >= bufferBegin && step.piece + step.pieceSize <= bufferEnd);
            stored += static_cast<int64_t>(step.pieceSize);
            Require(stored <= length);
        }
        if (step.finished)
            Require(accepted && stored == length);
        if (step.Ends())
            return 0;
    }

    const cReceiveStep end = reader.Closed();
    Require(!(end.error != 0 && end.finished));
    if (end.finished)
        Require(accepted && stored == length);
    return 0;
}
