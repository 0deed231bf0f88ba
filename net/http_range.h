// Resuming a download: the request field that asks for the rest of a file, and the check
// that a "206 Partial Content" answer carries exactly that rest. Portable: no Windows calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The rest of a file of `total` bytes, from byte `offset` on. An offset of 0 asks for
// nothing: the request stays a plain GET and only "200 OK" is accepted.
struct cResumeRange
{
    int32_t offset = 0;
    int32_t total = 0;

    bool Requested() const { return offset > 0 && offset < total; }
};

// "Range: bytes=N-", without the line end.
std::string RangeField(int32_t offset);

// True when bytes 9 to 12 of the response read "206 ": the status of a partial answer.
bool HasStatusPartial(std::string_view response);

// True when a complete header holds "Content-Range: bytes N-M/S" (field name in any case)
// with N the range's offset, M one below its total and S its total, and, if it announces a
// length at all, the length of exactly that rest. Anything else means the server answers
// some other range, or another file, and the part already received cannot be continued.
bool MatchesContentRange(std::string_view header, const cResumeRange& range);
