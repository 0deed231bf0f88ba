// The block digest of one file, computed while its bytes arrive: the file is cut into blocks
// of SIGN_BLOCK_SIZE bytes (the last may be shorter), each block's SHA-256 is computed on one
// of a few hasher threads, and the digest is the SHA-256 of the blocks' digests in order.
// One SHA-256 stream runs on one processor, which under Wine's CNG (about 250 MB/s) is far
// slower than the network on loopback; blocks hashed side by side keep up with it.
//
// The caller (the job's worker) copies each piece into the buffer of the hasher that fills
// the current block and waits only when every hasher is still busy with an earlier block.
// Each hasher owns its buffer; the hashers end with the object, which joins them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The block of the block digest: a file is cut into blocks of this many bytes (the last may
// be shorter), and the digest is the SHA-256 of the blocks' SHA-256 digests in order. The
// signed record gives it for every file larger than one block.
constexpr uint32_t SIGN_BLOCK_SIZE = 4 * 1024 * 1024;

// The most hasher threads one file gets; fewer on a machine with fewer processors.
constexpr unsigned BLOCK_HASHERS_LIMIT = 4;

class cBlockDigest
{
public:
    cBlockDigest() = default;
    ~cBlockDigest();
    cBlockDigest(const cBlockDigest&) = delete;
    cBlockDigest& operator=(const cBlockDigest&) = delete;

    // Starts the hashers for a file of at most `size` bytes; false when their buffers or
    // threads could not be had (nothing is left running then).
    bool Start(uint64_t size);
    // The next bytes of the file, in order, at most the size given to Start in all.
    void Add(const void* data, size_t size);
    // The block digest of everything added, once every block is hashed, and when asked each
    // block's SHA-256 in order; false when hashing failed at any point. The hashers are ended
    // afterwards.
    bool Finish(std::array<uint8_t, 32>& digest,
                std::vector<std::array<uint8_t, 32>>* blockDigests = nullptr);

private:
    struct cHasher
    {
        std::unique_ptr<uint8_t[]> m_buffer;
        size_t m_fill = 0;
        size_t m_block = 0;  // index of the block in the buffer
        bool m_busy = false; // handed a full buffer, not yet hashed
        std::thread m_thread;
    };

    void Run(cHasher& hasher);
    // Waits for a hasher that is not busy, and makes it the one that takes the next bytes.
    cHasher* TakeFreeHasher();
    void Submit(cHasher& hasher);
    void Stop();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<cHasher>> m_hashers;
    // One digest per block, each written by the hasher of its block before it is free again.
    std::vector<std::array<uint8_t, 32>> m_digests;
    cHasher* m_current = nullptr; // the caller's: the hasher whose buffer takes the next bytes
    size_t m_blocks = 0;          // blocks handed to hashers so far
    bool m_failed = false;
    bool m_stopping = false;
};
