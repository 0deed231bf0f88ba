// Letter case of ASCII text, for the names and header fields that compare without it: the
// device names of listed paths, the fields of an HTTP response. Portable.
#pragma once

inline char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
