// The text form of a digest; the hashing itself is the platform library's.
#include "tools/sha256.h"

std::string HexDigest(const std::array<uint8_t, 32>& digest)
{
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (uint8_t byte : digest)
    {
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0f];
    }
    return text;
}
