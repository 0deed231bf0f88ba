// Small rules of HTTP/1.x text that both the response reader and the range check apply:
// finding a header's end and its fields, and reading its announced length. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The blanks a header field's value may be padded with (RFC 9110: space and horizontal tab).
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Where the status code begins in a status line: after "HTTP/1.x" and one space.
constexpr size_t STATUS_OFFSET = 9;

// First position of `pattern` in `text`, letters compared in plain ASCII without regard to
// case, or std::string_view::npos.
size_t FindNoCase(std::string_view text, std::string_view pattern);

// Offset just past the first CR LF CR LF, or std::string_view::npos.
size_t FindHeaderEnd(std::string_view received);

// The values (the text after the colon, blanks included) of the header lines whose field
// name is exactly `name`, in any letter case, in header order. `header` is a complete
// header; its status line is never taken for a field.
std::vector<std::string_view> FindHeaderFields(std::string_view header, std::string_view name);

// The announced length of a complete header (blank line included). Only the header's lines
// are looked at, so body bytes can never pass for a length field, and only a line whose
// field name is exactly "Content-Length" (any letter case) counts: "X-Original-Content-Length"
// is another field. Without such a line the length is SF_DEFAULT_LENGTH and `announced`
// false. The value is read like "%d" (leading blanks, an optional sign, digits) but must
// then end its line; a value that is not such a number, is negative or exceeds `limit`, or
// two such lines with different values, give SF_ERROR_LENGTH. Answers 0 or that code;
// `length` and `announced` are unchanged after a failure.
int32_t ReadContentLength(std::string_view header, int64_t limit, int64_t& length, bool& announced);
