// How the bytes of a local path reach Windows: every byte is the Latin-1 character of the same
// value, which is the UTF-16 code unit of that value. Decoded listed names carry 0xE1..0xFA
// for á é í ñ ó ú, and the status line shows them as those letters; the wide file calls
// must see the same characters, whatever the system's ANSI code page (on code page 950,
// 0xE1..0xFA start two-byte characters, so a narrow call would open another name or none).
// The stored lists keep their encoded names, so installations made on a Western code page
// stay valid. Only relative paths below the installation directory (the current directory
// while the update runs) go through here; the installation directory itself is ANSI text
// from the registry and reaches Windows through the narrow calls. Portable.
#pragma once

#include <string>
#include <string_view>

inline std::wstring WideLocalPath(std::string_view path)
{
    std::wstring wide(path.size(), L'\0');
    for (size_t i = 0; i < path.size(); ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(path[i]));
    return wide;
}
