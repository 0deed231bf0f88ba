#include "net/http_range.h"

#include "net/http_text.h"

#include <charconv>

namespace
{

constexpr std::string_view RANGE_FIELD_NAME = "Content-Range";
constexpr std::string_view STATUS_PARTIAL = "206 ";

void SkipBlanks(std::string_view text, size_t& at)
{
    while (at < text.size() && IsBlank(text[at]))
        ++at;
}

// Plain decimal digits, no sign, at most 19 of them and at most 2^63 - 1; false when there
// are none.
bool TakeNumber(std::string_view text, size_t& at, int64_t& value)
{
    // An unsigned reading takes no sign; 20 digits or more are refused whatever their value.
    const char* const start = text.data() + at;
    uint64_t digits = 0;
    const std::from_chars_result read = std::from_chars(start, text.data() + text.size(), digits);
    if (read.ec != std::errc() || read.ptr - start > 19 || digits > uint64_t(INT64_MAX))
        return false;
    at += static_cast<size_t>(read.ptr - start);
    value = static_cast<int64_t>(digits);
    return true;
}

bool TakeChar(std::string_view text, size_t& at, char expected)
{
    if (at >= text.size() || text[at] != expected)
        return false;
    ++at;
    return true;
}

} // namespace

std::string RangeField(int64_t offset)
{
    return "Range: bytes=" + std::to_string(offset) + "-";
}

std::string RangeField(const cResumeRange& range)
{
    if (range.end == 0)
        return RangeField(range.offset);
    return RangeField(range.offset) + std::to_string(range.end - 1);
}

bool HasStatusPartial(std::string_view response)
{
    return response.size() >= STATUS_OFFSET + STATUS_PARTIAL.size() &&
           response.substr(STATUS_OFFSET, STATUS_PARTIAL.size()) == STATUS_PARTIAL;
}

bool MatchesContentRange(std::string_view header, const cResumeRange& range)
{
    if (!range.Requested())
        return false;
    // Only fields of exactly these names count, and only one range.
    const std::vector<std::string_view> ranges = FindHeaderFields(header, RANGE_FIELD_NAME);
    if (ranges.size() != 1)
        return false;
    const std::string_view value = ranges.front();
    size_t at = 0;
    SkipBlanks(value, at);
    if (FindNoCase(value.substr(at, 6), "bytes ") != 0)
        return false;
    at += 6;
    SkipBlanks(value, at);
    int64_t first = 0;
    int64_t last = 0;
    int64_t total = 0;
    if (!TakeNumber(value, at, first) || !TakeChar(value, at, '-') ||
        !TakeNumber(value, at, last) || !TakeChar(value, at, '/') || !TakeNumber(value, at, total))
        return false;
    SkipBlanks(value, at);
    if (at != value.size())
        return false;
    if (first != range.offset || last != range.End() - 1 || total != range.total)
        return false;

    // A length field, when there is one, must announce the same rest.
    int64_t length = 0;
    bool announced = false;
    if (ReadContentLength(header, range.End(), length, announced) != 0)
        return false;
    return !announced || length == range.End() - range.offset;
}
