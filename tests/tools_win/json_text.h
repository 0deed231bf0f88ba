// UTF-8 JSON strings for the test tree's Windows programs, whose output Python reads.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// Converts in two calls: the first asks for the length in bytes, the second fills a string of that
// size.
inline std::string ToUtf8(const std::wstring& text)
{
    // WideCharToMultiByte treats a source length of 0 as an error, so empty text never reaches it.
    if (text.empty())
        return {};
    // With the length given explicitly, no terminating null is counted or written.
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

inline std::string JsonString(const std::wstring& text)
{
    std::string out = "\"";
    // Works on UTF-8 bytes: those from 0x80 up are copied unchanged, so "é" stays two bytes. The
    // unsigned copy keeps them from comparing as negative and being escaped as control characters.
    for (char c : ToUtf8(text))
    {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out += escaped;
            }
            else
            {
                out += c;
            }
        }
    }
    return out + "\"";
}
