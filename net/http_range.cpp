#include "net/http_range.h"

#include "net/http_response.h"

namespace
{

constexpr std::string_view RANGE_FIELD = "Content-Range:";
constexpr std::string_view LENGTH_FIELD = "Content-Length:";
constexpr std::string_view STATUS_PARTIAL = "206 ";
constexpr size_t STATUS_OFFSET = 9;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

void SkipBlanks(std::string_view text, size_t& at)
{
    while (at < text.size() && IsBlank(text[at]))
        ++at;
}

// Plain decimal digits, no sign, at most 10 of them; false when there are none.
bool TakeNumber(std::string_view text, size_t& at, int64_t& value)
{
    const size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 10)
        value = value * 10 + (text[at++] - '0');
    return at != start && (at >= text.size() || text[at] < '0' || text[at] > '9');
}

bool TakeChar(std::string_view text, size_t& at, char expected)
{
    if (at >= text.size() || text[at] != expected)
        return false;
    ++at;
    return true;
}

} // namespace

std::string RangeField(int32_t offset)
{
    return "Range: bytes=" + std::to_string(offset) + "-";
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
    const size_t field = FindNoCase(header, RANGE_FIELD);
    if (field == std::string_view::npos)
        return false;
    size_t at = field + RANGE_FIELD.size();
    SkipBlanks(header, at);
    if (FindNoCase(header.substr(at, 6), "bytes ") != 0)
        return false;
    at += 6;
    SkipBlanks(header, at);
    int64_t first = 0;
    int64_t last = 0;
    int64_t total = 0;
    if (!TakeNumber(header, at, first) || !TakeChar(header, at, '-') ||
        !TakeNumber(header, at, last) || !TakeChar(header, at, '/') ||
        !TakeNumber(header, at, total))
        return false;
    SkipBlanks(header, at);
    if (!TakeChar(header, at, '\r'))
        return false;
    if (first != range.offset || last != static_cast<int64_t>(range.total) - 1 ||
        total != range.total)
        return false;

    // A length field, when there is one, must announce the same rest.
    const size_t length = FindNoCase(header, LENGTH_FIELD);
    if (length == std::string_view::npos)
        return true;
    at = length + LENGTH_FIELD.size();
    SkipBlanks(header, at);
    int64_t announced = 0;
    if (!TakeNumber(header, at, announced))
        return false;
    SkipBlanks(header, at);
    return TakeChar(header, at, '\r') && announced == range.total - range.offset;
}
