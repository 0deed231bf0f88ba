#include "net/http_text.h"

#include "net/download_limits.h"
#include "net/download_result.h"
#include "product/ascii_case.h"

#include <charconv>

namespace
{

bool SameNoCase(char textChar, char patternChar)
{
    return textChar == patternChar || textChar == LowerAscii(patternChar) ||
           textChar == UpperAscii(patternChar);
}

constexpr std::string_view LENGTH_FIELD_NAME = "Content-Length";
// The value of one length field, the text after its colon: read like "%d" (leading blanks,
// an optional sign, digits), then only blanks up to the end of the line. A value that is
// not such a number, is negative or exceeds `limit` gives SF_ERROR_LENGTH.
int32_t ReadLengthValue(std::string_view text, int64_t limit, int64_t& length)
{
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    // An unsigned reading takes no second sign; digits beyond 64 bits are out of range.
    uint64_t value = 0;
    const std::from_chars_result read =
        std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (read.ec != std::errc() || limit < 0 || value > static_cast<uint64_t>(limit))
        return SF_ERROR_LENGTH;
    at = static_cast<size_t>(read.ptr - text.data());
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    // The value must end its line: "12abc" or "1 2" is no length the body can be framed by.
    if (at != text.size() || (negative && value != 0))
        return SF_ERROR_LENGTH;
    length = static_cast<int64_t>(value);
    return 0;
}

} // namespace

size_t FindNoCase(std::string_view text, std::string_view pattern)
{
    if (pattern.size() > text.size())
        return std::string_view::npos;
    for (size_t start = 0; start + pattern.size() <= text.size(); ++start)
    {
        size_t i = 0;
        while (i < pattern.size() && SameNoCase(text[start + i], pattern[i]))
            ++i;
        if (i == pattern.size())
            return start;
    }
    return std::string_view::npos;
}

size_t FindHeaderEnd(std::string_view received)
{
    const size_t blankLine = received.find("\r\n\r\n");
    return blankLine == std::string_view::npos ? blankLine : blankLine + 4;
}

std::vector<std::string_view> FindHeaderFields(std::string_view header, std::string_view name)
{
    std::vector<std::string_view> values;
    // Every line after the status line, up to the blank line that ends the header.
    size_t lineEnd = header.find("\r\n");
    while (lineEnd != std::string_view::npos)
    {
        const size_t lineStart = lineEnd + 2;
        lineEnd = header.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos)
            break;
        const std::string_view line = header.substr(lineStart, lineEnd - lineStart);
        const size_t colon = line.find(':');
        // The field name must be the whole name: "X-Original-Content-Length" is another field.
        if (colon == name.size() && FindNoCase(line.substr(0, colon), name) == 0)
            values.push_back(line.substr(colon + 1));
    }
    return values;
}

int32_t ReadContentLength(std::string_view header, int64_t limit, int64_t& length, bool& announced)
{
    bool found = false;
    int64_t value = 0;
    for (const std::string_view text : FindHeaderFields(header, LENGTH_FIELD_NAME))
    {
        int64_t lineValue = 0;
        if (ReadLengthValue(text, limit, lineValue) != 0)
            return SF_ERROR_LENGTH;
        // Two different lengths leave no way to tell where the body ends.
        if (found && lineValue != value)
            return SF_ERROR_LENGTH;
        found = true;
        value = lineValue;
    }
    length = found ? value : SF_DEFAULT_LENGTH;
    announced = found;
    return 0;
}
