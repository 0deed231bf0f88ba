// The block map of one large file: what a launcher needs to build the file's new version
// from the blocks of an old copy, found at any offset, and to fetch only the rest. The
// publisher's tool writes one per listed file of at least BLOCK_MAP_MIN_FILE_SIZE bytes;
// the download job reads it. Portable: the layout and the checksums only, no file calls.
//
// Layout, little-endian, exactly 80 + 20 bytes per block + 32 bytes per SIGN_BLOCK_SIZE
// block (docs/block-patch.md):
//   0  8   "VRNBMAP2"
//   8  4   block size in bytes (a power of two, BLOCK_MAP_MIN_BLOCK to BLOCK_MAP_MAX_BLOCK)
//   12 4   file size in bytes
//   16 32  SHA-256 of the whole file (its first 16 bytes are the listed tag)
//   48 32  block digest of the whole file (net/block_digest.h, SIGN_BLOCK_SIZE blocks)
//   80 ... per block of the file, in order (the last may be shorter):
//          4 bytes weak rolling checksum, 16 bytes the first half of the block's SHA-256
//   then   per SIGN_BLOCK_SIZE block of the file, in order: its SHA-256, the digests whose
//          SHA-256 is the block digest at 48
// The first form, "VRNBMAP1", ends after the blocks' entries; it is still read.
//
// A file of 2^32 bytes or more has the third form, "VRNBMAP3": the same but for an 8-byte file
// size at 12, so that everything from the SHA-256 on sits 4 bytes later (84 bytes of header).
// Launchers that read only the first two forms refuse it and fetch such a file whole; every
// smaller file keeps the second form, which they read.
#pragma once

#include "net/block_digest.h"
#include "net/sha256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Listed files of at least this many bytes get a map: below it a whole download costs little
// more than the map and the extra requests.
constexpr uint32_t BLOCK_MAP_MIN_FILE_SIZE = 4 * 1024 * 1024;
// The server's folder of maps, beside "WIN": the map of the listed file NAME is served as
// "/BLOCKMAP/NAME", out of the way of every name a list may hold.
constexpr const char* BLOCK_MAP_SERVER_FOLDER = "BLOCKMAP";
constexpr uint32_t BLOCK_MAP_MIN_BLOCK = 64;
constexpr uint32_t BLOCK_MAP_MAX_BLOCK = 16 * 1024 * 1024;
// The block size the tool picks: 64 KiB, doubled until the file has at most this many
// blocks, so that a map stays below about 330 KiB and its index small whatever the size.
constexpr uint32_t BLOCK_MAP_DEFAULT_BLOCK = 64 * 1024;
constexpr uint32_t BLOCK_MAP_BLOCKS_TARGET = 16384;
constexpr size_t BLOCK_MAP_HEADER_BYTES = 80;
constexpr size_t BLOCK_MAP_WIDE_HEADER_BYTES = 84; // the third form's
// The largest file size of the second form's 4-byte field.
constexpr uint64_t BLOCK_MAP_NARROW_SIZE_LIMIT = 0xFFFFFFFFull;
constexpr size_t BLOCK_MAP_ENTRY_BYTES = 20;
constexpr size_t BLOCK_STRONG_BYTES = 16;
constexpr size_t BLOCK_MAP_SIGN_DIGEST_BYTES = 32;

using cStrongDigest = std::array<uint8_t, BLOCK_STRONG_BYTES>;

struct cBlockMap
{
    uint32_t blockSize = 0;
    uint64_t fileSize = 0; // at most 2^63 - 1
    cSha256Value fileDigest{};
    cSha256Value blocksDigest{};
    std::vector<uint32_t> weak;
    std::vector<cStrongDigest> strong;
    // The SHA-256 of each SIGN_BLOCK_SIZE block of the file, in order: a block of the old copy
    // with that digest at the block's own offset is the new file's whole block, and its digest
    // is then known for the check. Empty for a map of the first form.
    std::vector<cSha256Value> signBlockDigests;

    uint32_t BlockCount() const { return static_cast<uint32_t>(weak.size()); }
    uint64_t BlockOffset(uint32_t block) const { return uint64_t(block) * blockSize; }
    // The length of `block`: blockSize, or less for the last one.
    uint32_t BlockLength(uint32_t block) const;
};

// The number of blocks of a file of `fileSize` bytes cut at `blockSize`.
uint64_t BlockCountFor(uint64_t fileSize, uint32_t blockSize);
// The tool's block size for a file of `fileSize` bytes.
uint32_t DefaultBlockSize(uint64_t fileSize);

// The weak checksum of one block (two 16-bit sums, as rsync's): cheap to move along a file
// one byte at a time, so that every offset of an old copy can be tried.
uint32_t WeakChecksum(const uint8_t* data, size_t size);

class cRollingChecksum
{
public:
    // The checksum of the `size` bytes at `data`, the window that Roll then moves.
    void Start(const uint8_t* data, size_t size);
    // The window moves one byte on: `leaving` drops out at its front, `entering` comes in.
    void Roll(uint8_t leaving, uint8_t entering)
    {
        m_a = static_cast<uint16_t>(m_a - leaving + entering);
        m_b = static_cast<uint16_t>(m_b - m_length * leaving + m_a);
    }
    uint32_t Value() const { return uint32_t(m_a) | (uint32_t(m_b) << 16); }

private:
    uint16_t m_a = 0;
    uint16_t m_b = 0;
    uint16_t m_length = 0; // the window's length modulo 2^16, all the sums need of it
};

// The first half of the SHA-256 of one block; false when the platform could not hash.
bool StrongDigestOf(const uint8_t* data, size_t size, cStrongDigest& digest);

// The number of SIGN_BLOCK_SIZE blocks of a file of `fileSize` bytes.
uint64_t SignBlockCountFor(uint64_t fileSize);

// Reads a map; false (with `map` unspecified) for anything that is not exactly one of the
// layouts above, counts that do not follow from the sizes included, and SIGN_BLOCK_SIZE
// digests whose SHA-256 is not the map's block digest.
bool ParseBlockMap(std::string_view bytes, cBlockMap& map);
// The third form for a file of 2^32 bytes or more; else the second, or the first for a map
// without SIGN_BLOCK_SIZE digests.
std::string FormatBlockMap(const cBlockMap& map);
