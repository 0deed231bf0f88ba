// Small rules of HTTP/1.x text that both the response reader and the range check apply.
#pragma once

#include <cstddef>

// The blanks a header field's value may be padded with (RFC 9110: space and horizontal tab).
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Where the status code begins in a status line: after "HTTP/1.x" and one space.
constexpr size_t STATUS_OFFSET = 9;
