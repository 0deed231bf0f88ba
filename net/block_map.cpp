#include "net/block_map.h"

#include <cstring>

namespace
{
constexpr char MAP_MAGIC[8] = {'V', 'R', 'N', 'B', 'M', 'A', 'P', '2'};
constexpr char MAP_MAGIC_FIRST[8] = {'V', 'R', 'N', 'B', 'M', 'A', 'P', '1'};

uint32_t ReadLe32(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void AppendLe32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

bool IsPowerOfTwo(uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}
} // namespace

uint32_t cBlockMap::BlockLength(uint32_t block) const
{
    const uint64_t begin = BlockOffset(block);
    const uint64_t rest = fileSize > begin ? fileSize - begin : 0;
    return static_cast<uint32_t>(rest < blockSize ? rest : blockSize);
}

uint32_t BlockCountFor(uint32_t fileSize, uint32_t blockSize)
{
    return static_cast<uint32_t>((uint64_t(fileSize) + blockSize - 1) / blockSize);
}

uint32_t SignBlockCountFor(uint32_t fileSize)
{
    return static_cast<uint32_t>((uint64_t(fileSize) + SIGN_BLOCK_SIZE - 1) / SIGN_BLOCK_SIZE);
}

uint32_t DefaultBlockSize(uint32_t fileSize)
{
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
    if (!first && std::memcmp(bytes.data(), MAP_MAGIC, sizeof(MAP_MAGIC)) != 0)
        return false;
    map.blockSize = ReadLe32(bytes.data() + 8);
    map.fileSize = ReadLe32(bytes.data() + 12);
    if (!IsPowerOfTwo(map.blockSize) || map.blockSize < BLOCK_MAP_MIN_BLOCK ||
        map.blockSize > BLOCK_MAP_MAX_BLOCK)
        return false;
    const uint32_t count = BlockCountFor(map.fileSize, map.blockSize);
    const uint32_t signBlocks = first ? 0 : SignBlockCountFor(map.fileSize);
    const uint64_t entriesEnd = BLOCK_MAP_HEADER_BYTES + uint64_t(count) * BLOCK_MAP_ENTRY_BYTES;
    if (bytes.size() != entriesEnd + uint64_t(signBlocks) * BLOCK_MAP_SIGN_DIGEST_BYTES)
        return false;
    std::memcpy(map.fileDigest.data(), bytes.data() + 16, 32);
    std::memcpy(map.blocksDigest.data(), bytes.data() + 48, 32);
    map.weak.resize(count);
    map.strong.resize(count);
    const char* entry = bytes.data() + BLOCK_MAP_HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i, entry += BLOCK_MAP_ENTRY_BYTES)
    {
        map.weak[i] = ReadLe32(entry);
        std::memcpy(map.strong[i].data(), entry + 4, BLOCK_STRONG_BYTES);
    }
    map.signBlockDigests.resize(signBlocks);
    for (uint32_t i = 0; i < signBlocks; ++i)
        std::memcpy(map.signBlockDigests[i].data(),
                    bytes.data() + entriesEnd + uint64_t(i) * BLOCK_MAP_SIGN_DIGEST_BYTES,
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
    const bool first = map.signBlockDigests.empty();
    std::string out(first ? MAP_MAGIC_FIRST : MAP_MAGIC, sizeof(MAP_MAGIC));
    out.reserve(BLOCK_MAP_HEADER_BYTES + map.weak.size() * BLOCK_MAP_ENTRY_BYTES +
                map.signBlockDigests.size() * BLOCK_MAP_SIGN_DIGEST_BYTES);
    AppendLe32(out, map.blockSize);
    AppendLe32(out, map.fileSize);
    out.append(reinterpret_cast<const char*>(map.fileDigest.data()), map.fileDigest.size());
    out.append(reinterpret_cast<const char*>(map.blocksDigest.data()), map.blocksDigest.size());
    for (size_t i = 0; i < map.weak.size(); ++i)
    {
        AppendLe32(out, map.weak[i]);
        out.append(reinterpret_cast<const char*>(map.strong[i].data()), BLOCK_STRONG_BYTES);
    }
    for (const cSha256Value& digest : map.signBlockDigests)
        out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return out;
}
