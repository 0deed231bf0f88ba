// The text form of a digest; the hashing itself is the platform library's.
#include "tools/sha256.h"

#include "update/release_record.h"

std::string HexDigest(const std::array<uint8_t, 32>& digest)
{
    return HexText(digest.data(), digest.size());
}
