// Lower-case hex text of bytes, both ways, and the digest tag a listed file's version may be:
// the form the release record, the block patch's record and a keyed launcher's checks share.
// Portable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The version tag a keyed launcher requires of every listed file: the first 32 hex digits
// (128 bits) of the SHA-256 of its bytes, as make-version-list writes it.
constexpr size_t DIGEST_TAG_DIGITS = 32;

// The value of one lower-case hex digit, or -1.
inline int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Exactly `size` bytes from 2 * `size` lower-case hex digits; false for any other text.
inline bool DecodeHex(std::string_view text, uint8_t* bytes, size_t size)
{
    if (text.size() != size * 2)
        return false;
    for (size_t i = 0; i < size; ++i)
    {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// Lower-case hex text of `size` bytes.
inline std::string HexText(const uint8_t* bytes, size_t size)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        text.push_back(DIGITS[bytes[i] >> 4]);
        text.push_back(DIGITS[bytes[i] & 15]);
    }
    return text;
}

// True when `tag` is DIGEST_TAG_DIGITS lower-case hex digits; their bytes go to `prefix`.
inline bool ParseDigestTag(const std::string& tag,
                           std::array<uint8_t, DIGEST_TAG_DIGITS / 2>& prefix)
{
    return DecodeHex(tag, prefix.data(), prefix.size());
}
