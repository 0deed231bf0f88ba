// Makes the block map of a file from its bytes in order, as the publisher's tool reads it
// (and the tests make their fixtures). The whole file's block digest is hashed on the block
// digest's own threads; the rest on the caller's.
#pragma once

#include "net/block_digest.h"
#include "net/block_map.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class cBlockMapBuilder
{
public:
    // For a file of exactly `fileSize` bytes cut at `blockSize`; false when the hashers could
    // not start.
    bool Start(uint64_t fileSize, uint32_t blockSize);
    void Add(const void* data, size_t size);
    // The map of everything added; false when it was not `fileSize` bytes or hashing failed.
    bool Finish(cBlockMap& map);

private:
    void CloseBlock();

    cBlockMap m_map;
    std::vector<uint8_t> m_block;
    uint64_t m_added = 0;
    bool m_failed = false;
    cSha256 m_whole;
    cBlockDigest m_blocks;
};

// The map of a file held whole in memory.
bool MakeBlockMap(const void* data, size_t size, uint32_t blockSize, cBlockMap& map);
