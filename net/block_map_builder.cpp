/*
 * Passes each piece of the file to the whole-file hash and the block digest, and gathers the same
 * bytes into map blocks that CloseBlock turns into entries. A builder serves one file: Start, then
 * Add in file order, then Finish, which moves the map out.
 */
#include "net/block_map_builder.h"

#include <algorithm>

bool cBlockMapBuilder::Start(uint64_t fileSize, uint32_t blockSize)
{
    m_map = cBlockMap{};
    m_map.blockSize = blockSize;
    m_map.fileSize = fileSize;
    m_block.clear();
    m_block.reserve(blockSize);
    return m_blocks.Start(fileSize);
}

void cBlockMapBuilder::Add(const void* data, size_t size)
{
    m_whole.Add(data, size);
    m_blocks.Add(data, size);
    m_added += size;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0)
    {
        // With 64-byte blocks, a piece of 100 bytes closes one block and leaves 36 buffered; the
        // next piece gives 28 to fill it.
        const size_t part = std::min<size_t>(size, m_map.blockSize - m_block.size());
        m_block.insert(m_block.end(), bytes, bytes + part);
        bytes += part;
        size -= part;
        if (m_block.size() == m_map.blockSize)
            CloseBlock();
    }
}

void cBlockMapBuilder::CloseBlock()
{
    cStrongDigest strong{};
    // A failure sticks and skips later strong digests; an entry is still added, keeping both lists
    // equally long.
    m_failed = m_failed || !StrongDigestOf(m_block.data(), m_block.size(), strong);
    m_map.weak.push_back(WeakChecksum(m_block.data(), m_block.size()));
    m_map.strong.push_back(strong);
    m_block.clear();
}

bool cBlockMapBuilder::Finish(cBlockMap& map)
{
    if (!m_block.empty())
        CloseBlock();
    // Both digests are finished before any result is tested, so the hashers end even after an
    // earlier failure.
    const bool blocks = m_blocks.Finish(m_map.blocksDigest, &m_map.signBlockDigests);
    const bool whole = m_whole.Finish(m_map.fileDigest);
    if (m_failed || !blocks || !whole || m_added != m_map.fileSize ||
        m_map.weak.size() != BlockCountFor(m_map.fileSize, m_map.blockSize) ||
        m_map.signBlockDigests.size() != SignBlockCountFor(m_map.fileSize))
        return false;
    map = std::move(m_map);
    return true;
}

bool MakeBlockMap(const void* data, size_t size, uint32_t blockSize, cBlockMap& map)
{
    cBlockMapBuilder builder;
    if (!builder.Start(size, blockSize))
        return false;
    builder.Add(data, size);
    return builder.Finish(map);
}
