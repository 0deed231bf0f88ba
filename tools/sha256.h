// SHA-256 (FIPS 180-4), for the version tags that make-version-list gives each file. Written
// here rather than taken from a library because the tool, like the launcher, depends on
// nothing beyond the standard library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class cSha256
{
public:
    cSha256();

    void Update(const void* data, size_t length);
    // The digest of everything given to Update. The object is spent afterwards.
    std::array<uint8_t, 32> Finish();

private:
    void ProcessBlock(const uint8_t* block);

    std::array<uint32_t, 8> m_state;
    std::array<uint8_t, 64> m_block{};
    size_t m_blockFill = 0;
    uint64_t m_totalBytes = 0;
};

// Lower-case hexadecimal text of a digest.
std::string HexDigest(const std::array<uint8_t, 32>& digest);
