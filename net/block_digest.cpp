/*
 * Digests a byte stream by cutting it into SIGN_BLOCK_SIZE blocks, hashing these on several
 * threads and then hashing the block digests in stream order. Start creates the threads, Add fills
 * one buffer at a time and hands it over when full, and Finish sends the short last block, waits
 * and combines. One mutex and one condition variable carry the busy flags both ways. Add and
 * Finish use m_current without the lock, so they belong on one thread.
 */
#include "net/block_digest.h"

#include "net/sha256.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

cBlockDigest::~cBlockDigest()
{
    Stop();
}

bool cBlockDigest::Start(uint64_t size)
{
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = std::min(BLOCK_HASHERS_LIMIT, processors);
    // Rounds up, so a size of two blocks and one byte gets 3 slots; size 0 still gets one. The
    // slots must exist before the threads start, since they write into them without resizing.
    m_digests.assign(
        static_cast<size_t>(std::max<uint64_t>(1, (size + SIGN_BLOCK_SIZE - 1) / SIGN_BLOCK_SIZE)),
        {});
    for (unsigned i = 0; i < count; ++i)
    {
        auto hasher = std::make_unique<cHasher>();
        hasher->m_buffer.reset(new (std::nothrow) uint8_t[SIGN_BLOCK_SIZE]);
        if (!hasher->m_buffer)
        {
            Stop();
            return false;
        }
        try
        {
            hasher->m_thread = std::thread([this, raw = hasher.get()] { Run(*raw); });
        }
        catch (const std::system_error&)
        {
            Stop();
            return false;
        }
        m_hashers.push_back(std::move(hasher));
    }
    return true;
}

void cBlockDigest::Run(cHasher& hasher)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;)
    {
        m_changed.wait(hold, [&] { return hasher.m_busy || m_stopping; });
        // Busy is tested before stopping, so a block already submitted is still hashed when Stop
        // comes.
        if (!hasher.m_busy)
            return;
        // Hashing runs unlocked so that blocks overlap in time; the busy flag alone keeps the
        // buffer from being refilled meanwhile.
        hold.unlock();
        std::array<uint8_t, 32> digest{};
        const bool hashed = Sha256Of(hasher.m_buffer.get(), hasher.m_fill, digest);
        hold.lock();
        m_digests[hasher.m_block] = digest;
        m_failed = m_failed || !hashed;
        hasher.m_busy = false;
        m_changed.notify_all();
    }
}

// Blocks the caller while all hashers are busy, which bounds memory to one buffer per thread.
// Block numbers are given out here, in stream order, so the order in which threads finish does not
// matter.
cBlockDigest::cHasher* cBlockDigest::TakeFreeHasher()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    cHasher* free = nullptr;
    m_changed.wait(hold,
                   [&]
                   {
                       for (const auto& hasher : m_hashers)
                           if (!hasher->m_busy)
                           {
                               free = hasher.get();
                               return true;
                           }
                       return false;
                   });
    free->m_fill = 0;
    free->m_block = m_blocks++;
    return free;
}

void cBlockDigest::Submit(cHasher& hasher)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        hasher.m_busy = true;
    }
    m_changed.notify_all();
}

void cBlockDigest::Add(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0 && !m_hashers.empty())
    {
        if (m_current == nullptr)
            m_current = TakeFreeHasher();
        // More blocks than the file's size allows cannot be kept; the digest then fails.
        if (m_current->m_block >= m_digests.size())
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_failed = true;
            m_current = nullptr;
            return;
        }
        // A piece may straddle blocks: with 10 bytes of room left, 25 bytes fill this buffer with
        // 10 and the loop carries 15 to the next hasher.
        const size_t part = std::min<size_t>(size, SIGN_BLOCK_SIZE - m_current->m_fill);
        std::memcpy(m_current->m_buffer.get() + m_current->m_fill, bytes, part);
        m_current->m_fill += part;
        bytes += part;
        size -= part;
        if (m_current->m_fill == SIGN_BLOCK_SIZE)
        {
            Submit(*m_current);
            m_current = nullptr;
        }
    }
}

bool cBlockDigest::Finish(std::array<uint8_t, 32>& digest,
                          std::vector<std::array<uint8_t, 32>>* blockDigests)
{
    if (m_hashers.empty())
        return false;
    if (m_current != nullptr && m_current->m_fill > 0)
        Submit(*m_current);
    m_current = nullptr;
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait(hold,
                       [&]
                       {
                           return std::none_of(m_hashers.begin(), m_hashers.end(),
                                               [](const auto& hasher) { return hasher->m_busy; });
                       });
    }
    // Joining the threads first lets the results below be read without the lock.
    Stop();
    const bool failed = m_failed || m_blocks == 0;
    if (failed)
        return false;
    if (blockDigests != nullptr)
        blockDigests->assign(m_digests.begin(),
                             m_digests.begin() + static_cast<ptrdiff_t>(m_blocks));
    cSha256 whole;
    // Covers only the blocks taken, not unused slots, when the stream was shorter than the size
    // given to Start.
    whole.Add(m_digests.data(), m_blocks * sizeof(m_digests[0]));
    return whole.Finish(digest);
}

void cBlockDigest::Stop()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (const auto& hasher : m_hashers)
        if (hasher->m_thread.joinable())
            hasher->m_thread.join();
    // With no hashers left, a later Add does nothing and a later Finish returns false.
    m_hashers.clear();
}
