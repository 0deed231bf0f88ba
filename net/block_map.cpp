/*
 * Turns a block map into its byte layout and back, and holds the checksum and block-count
 * arithmetic that both directions rest on. ParseBlockMap settles the header form first, derives
 * from the sizes how long the input must be, and reads entries only once that length fits.
 * FormatBlockMap chooses the form from the file size and the presence of sign digests, and writes
 * the map's values without checking them. Only cRollingChecksum carries state from one call to the
 * next.
 */
#include "net/block_map.h"

#include <cstring>

namespace
{
constexpr char MAP_MAGIC[8] = {'V', 'R', 'N', 'B', 'M', 'A', 'P', '2'};
constexpr char MAP_MAGIC_FIRST[8] = {'V', 'R', 'N', 'B', 'M', 'A', 'P', '1'};
constexpr char MAP_MAGIC_WIDE[8] = {'V', 'R', 'N', 'B', 'M', 'A', 'P', '3'};
// A map of more blocks than this is refused before anything is sized from it: the tool's
// block sizes keep any file of up to 2^63 - 1 bytes well below it, and its entries alone
// would be some 80 GiB.
constexpr uint64_t MAP_BLOCKS_LIMIT = 0xFFFFFFFFull;

uint32_t ReadLe32(const char* p)
{
    // Read as unsigned bytes: a plain char of 0x80 or more may be negative, and its sign would
    // spill into the higher bits.
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint64_t ReadLe64(const char* p)
{
    return uint64_t(ReadLe32(p)) | (uint64_t(ReadLe32(p + 4)) << 32);
}

void AppendLe32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void AppendLe64(std::string& out, uint64_t value)
{
    AppendLe32(out, static_cast<uint32_t>(value));
    AppendLe32(out, static_cast<uint32_t>(value >> 32));
}

bool IsPowerOfTwo(uint32_t value)
{
    // Zero is excluded by itself, since 0 & (0 - 1) is 0 too.
    return value != 0 && (value & (value - 1)) == 0;
}
} // namespace

uint32_t cBlockMap::BlockLength(uint32_t block) const
{
    // A block past the end has length 0 instead of wrapping. With 64-byte blocks and a file of 150
    // bytes, block 2 begins at 128 and has 22 bytes; block 3 begins at 192 and has none.
    const uint64_t begin = BlockOffset(block);
    const uint64_t rest = fileSize > begin ? fileSize - begin : 0;
    return static_cast<uint32_t>(rest < blockSize ? rest : blockSize);
}

// The block size must not be 0, as it is the divisor.
uint64_t BlockCountFor(uint64_t fileSize, uint32_t blockSize)
{
    // Written so that no size up to 2^64 - 1 wraps.
    return fileSize / blockSize + (fileSize % blockSize != 0 ? 1 : 0);
}

uint64_t SignBlockCountFor(uint64_t fileSize)
{
    return BlockCountFor(fileSize, SIGN_BLOCK_SIZE);
}

uint32_t DefaultBlockSize(uint64_t fileSize)
{
    // A 3 GiB file has 49152 blocks at 64 KiB and 24576 at 128 KiB, so it ends at 256 KiB with
    // 12288. At BLOCK_MAP_MAX_BLOCK the doubling stops even if the target is still exceeded.
    uint32_t size = BLOCK_MAP_DEFAULT_BLOCK;
    while (size < BLOCK_MAP_MAX_BLOCK && BlockCountFor(fileSize, size) > BLOCK_MAP_BLOCKS_TARGET)
        size *= 2;
    return size;
}

uint32_t WeakChecksum(const uint8_t* data, size_t size)
{
    cRollingChecksum sum;
    sum.Start(data, size);
    return sum.Value();
}

void cRollingChecksum::Start(const uint8_t* data, size_t size)
{
    // The 32-bit sums may wrap: only their low 16 bits are kept, and those come out the same.
    // Bytes 1, 2, 3 give a = 6 and b = 3*1 + 2*2 + 1*3 = 10; rolling 1 out and 4 in gives a = 9
    // and b = 10 - 3*1 + 9 = 16, which is what Start gives for 2, 3, 4.
    uint32_t a = 0;
    uint32_t b = 0;
    for (size_t i = 0; i < size; ++i)
    {
        a += data[i];
        b += static_cast<uint32_t>(size - i) * data[i];
    }
    m_a = static_cast<uint16_t>(a);
    m_b = static_cast<uint16_t>(b);
    m_length = static_cast<uint16_t>(size);
}

bool StrongDigestOf(const uint8_t* data, size_t size, cStrongDigest& digest)
{
    cSha256Value whole{};
    if (!Sha256Of(data, size, whole))
        return false;
    std::memcpy(digest.data(), whole.data(), digest.size());
    return true;
}

bool ParseBlockMap(std::string_view bytes, cBlockMap& map)
{
    if (bytes.size() < BLOCK_MAP_HEADER_BYTES)
        return false;
    const bool first = std::memcmp(bytes.data(), MAP_MAGIC_FIRST, sizeof(MAP_MAGIC_FIRST)) == 0;
    const bool wide = std::memcmp(bytes.data(), MAP_MAGIC_WIDE, sizeof(MAP_MAGIC_WIDE)) == 0;
    if (!first && !wide && std::memcmp(bytes.data(), MAP_MAGIC, sizeof(MAP_MAGIC)) != 0)
        return false;
    const size_t headerBytes = wide ? BLOCK_MAP_WIDE_HEADER_BYTES : BLOCK_MAP_HEADER_BYTES;
    // The first length check covers only the shorter header; the wide size field and the digests
    // behind it need these 4 bytes more.
    if (bytes.size() < headerBytes)
        return false;
    map.blockSize = ReadLe32(bytes.data() + 8);
    map.fileSize = wide ? ReadLe64(bytes.data() + 12) : ReadLe32(bytes.data() + 12);
    // One writing per size: the third form only where the second cannot hold the size.
    if (wide && (map.fileSize <= BLOCK_MAP_NARROW_SIZE_LIMIT || map.fileSize > uint64_t(INT64_MAX)))
        return false;
    // Must come before the block counts, which divide by this value.
    if (!IsPowerOfTwo(map.blockSize) || map.blockSize < BLOCK_MAP_MIN_BLOCK ||
        map.blockSize > BLOCK_MAP_MAX_BLOCK)
        return false;
    const uint64_t count = BlockCountFor(map.fileSize, map.blockSize);
    const uint64_t signBlocks = first ? 0 : SignBlockCountFor(map.fileSize);
    if (count > MAP_BLOCKS_LIMIT)
        return false;
    // With the count limited above, neither product can wrap 64 bits. A 5 MiB file in 64 KiB
    // blocks has 80 entries and 2 sign digests, so its second form is exactly 80 + 1600 + 64 =
    // 1744 bytes.
    const uint64_t entriesEnd = headerBytes + count * BLOCK_MAP_ENTRY_BYTES;
    if (bytes.size() != entriesEnd + signBlocks * BLOCK_MAP_SIGN_DIGEST_BYTES)
        return false;
    // The two digests are the last 64 bytes of either header: at 16 in the narrow one, at 20 in
    // the wide one.
    const size_t digestsAt = headerBytes - 64;
    std::memcpy(map.fileDigest.data(), bytes.data() + digestsAt, 32);
    std::memcpy(map.blocksDigest.data(), bytes.data() + digestsAt + 32, 32);
    // Sized only after the length matched, so the memory taken is in proportion to the bytes
    // really given.
    map.weak.resize(count);
    map.strong.resize(count);
    const char* entry = bytes.data() + headerBytes;
    for (uint64_t i = 0; i < count; ++i, entry += BLOCK_MAP_ENTRY_BYTES)
    {
        map.weak[i] = ReadLe32(entry);
        std::memcpy(map.strong[i].data(), entry + 4, BLOCK_STRONG_BYTES);
    }
    map.signBlockDigests.resize(signBlocks);
    for (uint64_t i = 0; i < signBlocks; ++i)
        std::memcpy(map.signBlockDigests[i].data(),
                    bytes.data() + entriesEnd + i * BLOCK_MAP_SIGN_DIGEST_BYTES,
                    BLOCK_MAP_SIGN_DIGEST_BYTES);
    // The digests are the block digest's own: a block taken for the new file's by its digest
    // here is the block the whole file's check then holds to the block digest.
    if (signBlocks > 0)
    {
        cSha256Value combined{};
        if (!Sha256Of(bytes.data() + entriesEnd, size_t(signBlocks) * BLOCK_MAP_SIGN_DIGEST_BYTES,
                      combined) ||
            combined != map.blocksDigest)
            return false;
    }
    return true;
}

std::string FormatBlockMap(const cBlockMap& map)
{
    const bool wide = map.fileSize > BLOCK_MAP_NARROW_SIZE_LIMIT;
    // An empty file has no sign digests either, so its map is written in the first form.
    const bool first = !wide && map.signBlockDigests.empty();
    std::string out(wide ? MAP_MAGIC_WIDE : first ? MAP_MAGIC_FIRST : MAP_MAGIC, sizeof(MAP_MAGIC));
    out.reserve(BLOCK_MAP_WIDE_HEADER_BYTES + map.weak.size() * BLOCK_MAP_ENTRY_BYTES +
                map.signBlockDigests.size() * BLOCK_MAP_SIGN_DIGEST_BYTES);
    AppendLe32(out, map.blockSize);
    if (wide)
        AppendLe64(out, map.fileSize);
    else
        AppendLe32(out, static_cast<uint32_t>(map.fileSize));
    out.append(reinterpret_cast<const char*>(map.fileDigest.data()), map.fileDigest.size());
    out.append(reinterpret_cast<const char*>(map.blocksDigest.data()), map.blocksDigest.size());
    // The strong digests are indexed by the weak list's length, so both lists must be equally
    // long.
    for (size_t i = 0; i < map.weak.size(); ++i)
    {
        AppendLe32(out, map.weak[i]);
        out.append(reinterpret_cast<const char*>(map.strong[i].data()), BLOCK_STRONG_BYTES);
    }
    for (const cSha256Value& digest : map.signBlockDigests)
        out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return out;
}
