// Resuming a download: the request field that asks for the rest of a file, and the check
// that a "206 Partial Content" answer carries exactly that rest. Portable: no Windows calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The rest of a file of `total` bytes, from byte `offset` on; or, with `end`, the bytes from
// `offset` up to `end` (a block patch's missing range). An offset of 0 without an end asks
// for nothing: the request stays a plain GET and only "200 OK" is accepted.
struct cResumeRange
{
    int64_t offset = 0;
    int64_t total = 0;
    int64_t end = 0; // one past the last byte asked for; 0 for the end of the file

    int64_t End() const { return end > 0 ? end : total; }
    bool Requested() const
    {
        return offset >= 0 && offset < End() && End() <= total && (offset > 0 || end > 0);
    }
};

// "Range: bytes=N-", without the line end.
std::string RangeField(int64_t offset);
// "Range: bytes=N-" for the rest of the file, "Range: bytes=N-M" for a range with an end.
std::string RangeField(const cResumeRange& range);

// True when bytes 9 to 12 of the response read "206 ": the status of a partial answer.
bool HasStatusPartial(std::string_view response);

// True when a complete header holds "Content-Range: bytes N-M/S" (field name in any case)
// with N the range's offset, M one below its total and S its total, and, if it announces a
// length at all, the length of exactly that rest. Anything else means the server answers
// some other range, or another file, and the part already received cannot be continued.
bool MatchesContentRange(std::string_view header, const cResumeRange& range);
