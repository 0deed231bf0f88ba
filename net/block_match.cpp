/*
 * Looks for the blocks of a new file in an old copy and works out which ranges remain to be
 * fetched. The constructor builds a sorted list of weak checksums and a bit filter, which the
 * scanning threads then only read. Scan cuts the spans into chunks handed out by a shared counter;
 * ScanChunk first offers a chunk to TakeWhole, then rolls a window over it, with the filter, the
 * weak lookup and the strong digest each sparing the costlier step behind it. The m_found flags
 * tie everything together: Claim sets them, the later passes skip what is set, and MissingRanges
 * lists what is not.
 */
#include "net/block_match.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

namespace
{
unsigned FilterHash(uint32_t weak, unsigned bits)
{
    // The product wraps modulo 2^32 and its top bits are the index. A count of 0 bits would shift
    // by 32, which is undefined; the constructor keeps it between 10 and 28.
    return static_cast<unsigned>((weak * 2654435761u) >> (32 - bits));
}
} // namespace

cBlockFinder::cBlockFinder(const cBlockMap& map)
    : m_map(map), m_found(new std::atomic<bool>[std::max<uint32_t>(1, map.BlockCount())]),
      m_heldWhole(new std::atomic<bool>[std::max<size_t>(1, map.signBlockDigests.size())])
{
    // Before C++20 a new array of atomics holds no defined values, so each flag is stored once
    // here. Relaxed order is enough, because the scanning threads are started later and see what
    // was written before.
    for (size_t i = 0; i < std::max<size_t>(1, map.signBlockDigests.size()); ++i)
        m_heldWhole[i].store(false, std::memory_order_relaxed);
    const uint32_t count = map.BlockCount();
    for (uint32_t i = 0; i < std::max<uint32_t>(1, count); ++i)
        m_found[i].store(false, std::memory_order_relaxed);
    // Only full-length blocks roll: a short last block is tried on its own (TryTail).
    for (uint32_t i = 0; i < count; ++i)
        if (map.BlockLength(i) == map.blockSize)
            m_byWeak.emplace_back(map.weak[i], i);
    // Match's binary search needs this order.
    std::sort(m_byWeak.begin(), m_byWeak.end());
    // About eight bits a block: most windows of an unrelated copy stop at one bit test.
    m_filterBits = 10;
    // A map of 16384 blocks asks for 131072 bits, so it stops at 17 (16 KiB of filter). Up to 128
    // blocks stay at the starting 1024 bits.
    while (m_filterBits < 28 && (uint64_t(1) << m_filterBits) < uint64_t(count) * 8)
        ++m_filterBits;
    m_filter.assign((size_t(1) << m_filterBits) / 64, 0);
    for (const auto& entry : m_byWeak)
    {
        const unsigned bit = FilterHash(entry.first, m_filterBits);
        m_filter[bit / 64] |= uint64_t(1) << (bit % 64);
    }
}

bool cBlockFinder::MayHold(uint32_t weak) const
{
    // A clear bit proves that no full-length block has this checksum; a set bit may belong to
    // another checksum with the same hash, so Match still has to search.
    const unsigned bit = FilterHash(weak, m_filterBits);
    return (m_filter[bit / 64] >> (bit % 64)) & 1;
}

bool cBlockFinder::Claim(uint32_t block)
{
    // The exchange returns the old value, so of several threads that find the same block just one
    // gets true and places it. The flag is set before the bytes are placed, so during a scan a
    // found block may still be on its way to the new file.
    return !m_found[block].exchange(true, std::memory_order_acq_rel);
}

uint32_t cBlockFinder::FoundCount() const
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_map.BlockCount(); ++i)
        count += Found(i) ? 1 : 0;
    return count;
}

bool cBlockFinder::Match(uint32_t weak, const uint8_t* window, bool& ok, const cPlaceBlock& place)
{
    // The comparison looks at the checksum alone, so the 0 is only a filler and the range covers
    // every block with this checksum.
    auto range = std::equal_range(m_byWeak.begin(), m_byWeak.end(), std::make_pair(weak, 0u),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    if (range.first == range.second)
        return false;
    cStrongDigest strong{};
    if (!StrongDigestOf(window, m_map.blockSize, strong))
    {
        ok = false;
        return false;
    }
    bool matched = false;
    for (auto it = range.first; it != range.second; ++it)
    {
        if (m_map.strong[it->second] != strong)
            continue;
        // Set before the claim, so a window whose blocks were all placed earlier still counts as a
        // match and the scan jumps past it.
        matched = true;
        // Equal blocks of the new file (runs of zeros, say) are all placed from this one.
        if (Claim(it->second) && !place(it->second, window, m_map.blockSize))
        {
            // The answer is true although placing failed, so a caller must look at ok before the
            // result.
            ok = false;
            return true;
        }
    }
    return matched;
}

bool cBlockFinder::TakeWhole(const cChunk& chunk, const uint8_t* buffer, size_t bytes, bool& ok,
                             const cPlaceBlock& place)
{
    // Only where the map's blocks tile SIGN_BLOCK_SIZE blocks, and the chunk holds all of one.
    const size_t index = static_cast<size_t>(chunk.begin / SIGN_BLOCK_SIZE);
    // The index test also refuses a map without sign digests and a chunk behind the new file's
    // end, which keeps the subtraction below from wrapping.
    if (m_map.blockSize > SIGN_BLOCK_SIZE || chunk.begin % SIGN_BLOCK_SIZE != 0 ||
        index >= m_map.signBlockDigests.size())
        return false;
    // The last sign block may be short: in a 5 MiB file the chunk at 4 MiB is held to 1 MiB, and
    // with 64 KiB blocks its first block is 64.
    const size_t size =
        static_cast<size_t>(std::min<uint64_t>(SIGN_BLOCK_SIZE, m_map.fileSize - chunk.begin));
    const uint32_t first = static_cast<uint32_t>(chunk.begin / m_map.blockSize);
    // The first block's weak checksum spares the digest of a block moved or changed at its
    // front (every block of a copy with bytes inserted before it).
    if (bytes < size || WeakChecksum(buffer, m_map.BlockLength(first)) != m_map.weak[first])
        return false;
    cSha256Value digest{};
    if (!Sha256Of(buffer, size, digest))
    {
        ok = false;
        return false;
    }
    if (digest != m_map.signBlockDigests[index])
        return false;
    bool allPlacedHere = true;
    for (uint32_t block = first; m_map.BlockOffset(block) < chunk.begin + size; ++block)
    {
        const size_t at = static_cast<size_t>(m_map.BlockOffset(block) - chunk.begin);
        // A block placed before (by the probe, say) may have come from other bytes of the
        // same digest: the part's bytes are then checked by reading them back.
        if (!Claim(block))
            allPlacedHere = false;
        else if (!place(block, buffer + at, m_map.BlockLength(block)))
        {
            ok = false;
            return true;
        }
    }
    m_heldWhole[index].store(allPlacedHere, std::memory_order_release);
    return true;
}

bool cBlockFinder::ScanChunk(const cScanSource& source, const cChunk& chunk, uint8_t* buffer,
                             const cPlaceBlock& place)
{
    const size_t length = m_map.blockSize;
    // The last window starts at chunk.end - 1 and needs a full block from there. A 4 MiB chunk
    // with 64 KiB blocks reads 4259839 bytes, one less than the buffer holds.
    const uint64_t readEnd = std::min<uint64_t>(chunk.end - 1 + length, source.size);
    const size_t bytes = static_cast<size_t>(readEnd - chunk.begin);
    if (!source.read(chunk.begin, buffer, bytes))
        return false;
    // TakeWhole clears this on a failure, whichever way it answers. Returning it therefore reports
    // success for a chunk taken whole and failure otherwise; only a false answer with the flag
    // still set goes on to the rolling search.
    bool taken = true;
    if (TakeWhole(chunk, buffer, bytes, taken, place) || !taken)
        return taken;
    const size_t starts = static_cast<size_t>(chunk.end - chunk.begin);
    cRollingChecksum sum;
    sum.Start(buffer, length);
    size_t at = 0;
    while (at < starts)
    {
        const uint32_t weak = sum.Value();
        if (MayHold(weak))
        {
            bool ok = true;
            const bool matched = Match(weak, buffer + at, ok, place);
            if (!ok)
                return false;
            if (matched)
            {
                // The bytes of a match belong to it; the next window starts behind them.
                at += length;
                // Starts from here on belong to another chunk, and the buffer may not hold a full
                // window for them.
                if (at >= starts)
                    break;
                // Roll moves by a single byte, so after a jump the sums are computed afresh.
                sum.Start(buffer + at, length);
                continue;
            }
        }
        // Leaves before the roll, because for the last start the entering byte would lie just
        // behind the bytes read.
        if (at + 1 >= starts)
            break;
        sum.Roll(buffer[at], buffer[at + length]);
        ++at;
    }
    return true;
}

bool cBlockFinder::Scan(const cScanSource& source, const std::vector<cScanSpan>& spans,
                        unsigned threads, const cPlaceBlock& place)
{
    const uint64_t length = m_map.blockSize;
    std::vector<cChunk> chunks;
    if (source.size >= length && !m_byWeak.empty())
    {
        // One past the last start with a full window behind it: a copy of exactly one block has
        // one start. The size test above keeps the subtraction from wrapping.
        const uint64_t lastStart = source.size - length + 1;
        for (const cScanSpan& span : spans)
            for (uint64_t begin = span.first; begin < std::min(span.second, lastStart);
                 begin += BLOCK_SCAN_CHUNK)
                chunks.push_back(
                    {begin, std::min({begin + BLOCK_SCAN_CHUNK, span.second, lastStart})});
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]
    {
        // Each thread has a buffer of its own. The nothrow form turns a lack of memory into a
        // failed scan; an exception leaving a helper thread would end the program.
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow)
                                              uint8_t[BLOCK_SCAN_CHUNK + m_map.blockSize]);
        if (!buffer)
        {
            failed.store(true);
            return;
        }
        // Taking the next index is atomic, so no chunk is scanned twice. After a failure the other
        // threads finish the chunk they are on and take no more.
        for (size_t i = next++; i < chunks.size() && !failed.load(); i = next++)
            if (!ScanChunk(source, chunks[i], buffer.get(), place))
                failed.store(true);
    };
    std::vector<std::thread> helpers;
    const unsigned wanted = std::min<unsigned>(std::max(1u, threads), BLOCK_SCAN_THREADS);
    // Counting starts at 1 because the caller's thread works too: 8 threads wanted for 3 chunks
    // start 2 helpers.
    for (unsigned i = 1; i < wanted && i < chunks.size(); ++i)
    {
        try
        {
            helpers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            // Fewer helpers: the chunks are shared, so the scan is only slower.
            break;
        }
    }
    work();
    // The helpers use the chunks, counter and flags of this call by reference, so they must end
    // before it returns.
    for (std::thread& helper : helpers)
        helper.join();
    return !failed.load();
}

bool cBlockFinder::FindLeftovers(const cScanSource& source, const cPlaceBlock& place)
{
    return FindInPlace(source, place) && TryTail(source, place);
}

bool cBlockFinder::FindInPlace(const cScanSource& source, const cPlaceBlock& place)
{
    std::vector<uint8_t> bytes(m_map.blockSize);
    for (uint32_t i = 0; i < m_map.BlockCount(); ++i)
    {
        const uint32_t length = m_map.BlockLength(i);
        const uint64_t offset = m_map.BlockOffset(i);
        // The short last block is left to TryTail, and a block reaching past the copy's end is not
        // read.
        if (Found(i) || length != m_map.blockSize || offset + length > source.size)
            continue;
        if (!source.read(offset, bytes.data(), length))
            return false;
        cStrongDigest strong{};
        // The tests run from cheap to costly, and the block is claimed only once its bytes are
        // proven. A digest that cannot be computed leaves the block missing, to be fetched; only a
        // failed placement ends the search.
        if (WeakChecksum(bytes.data(), length) == m_map.weak[i] &&
            StrongDigestOf(bytes.data(), length, strong) && strong == m_map.strong[i] && Claim(i) &&
            !place(i, bytes.data(), length))
            return false;
    }
    return true;
}

bool cBlockFinder::TryTail(const cScanSource& source, const cPlaceBlock& place)
{
    const uint32_t count = m_map.BlockCount();
    if (count == 0)
        return true;
    const uint32_t last = count - 1;
    const uint32_t tail = m_map.BlockLength(last);
    // A copy shorter than the tail is turned away here, so that source.size - tail below cannot
    // wrap.
    if (tail == m_map.blockSize || Found(last) || source.size < tail)
        return true;
    std::vector<uint8_t> bytes(tail);
    // With 64-byte blocks and a new file of 150 bytes, the tail is 22 bytes at 128. A copy of 200
    // bytes is tried at 128 and 178; one of 140 bytes only at 118, as the first candidate would
    // reach past its end.
    const uint64_t candidates[2] = {m_map.BlockOffset(last), source.size - tail};
    for (const uint64_t offset : candidates)
    {
        if (offset + tail > source.size)
            continue;
        if (!source.read(offset, bytes.data(), tail))
            return false;
        cStrongDigest strong{};
        if (WeakChecksum(bytes.data(), tail) != m_map.weak[last] ||
            !StrongDigestOf(bytes.data(), tail, strong) || strong != m_map.strong[last])
            continue;
        return !Claim(last) || place(last, bytes.data(), tail);
    }
    return true;
}

bool cBlockFinder::CheckInPlace(const cScanSource& source)
{
    std::vector<uint8_t> bytes(m_map.blockSize);
    for (uint32_t i = 0; i < m_map.BlockCount(); ++i)
    {
        const uint32_t length = m_map.BlockLength(i);
        const uint64_t offset = m_map.BlockOffset(i);
        if (Found(i) || offset + length > source.size)
            continue;
        if (!source.read(offset, bytes.data(), length))
            return false;
        cStrongDigest strong{};
        // Only the flag is set, as the bytes already lie where they belong. HeldWhole does not
        // become true through this: TakeWhole finds such a block already claimed and records the
        // sign block as not placed from one read.
        if (WeakChecksum(bytes.data(), length) == m_map.weak[i] &&
            StrongDigestOf(bytes.data(), length, strong) && strong == m_map.strong[i])
            m_found[i].store(true, std::memory_order_release);
    }
    return true;
}

std::vector<cScanSpan> cBlockFinder::ProbeSpans(uint64_t size) const
{
    // Up to 32 MiB the windows would cover half of the copy or more, so all of it is taken.
    if (size <= uint64_t(BLOCK_PROBE_WINDOWS) * BLOCK_PROBE_WINDOW * 2)
        return WholeSpan(size);
    std::vector<cScanSpan> spans;
    for (unsigned k = 0; k < BLOCK_PROBE_WINDOWS; ++k)
    {
        // The first window begins at 0 and the last ends exactly at the copy's end. For 72 MiB the
        // begins are 10 MiB apart, from 0 to 70 MiB.
        const uint64_t begin = (size - BLOCK_PROBE_WINDOW) * k / (BLOCK_PROBE_WINDOWS - 1);
        spans.emplace_back(begin, begin + BLOCK_PROBE_WINDOW);
    }
    return spans;
}

std::vector<cScanSpan> cBlockFinder::WholeSpan(uint64_t size) const
{
    return {cScanSpan(0, size)};
}

std::vector<cByteRange> cBlockFinder::MissingRanges(uint64_t joinGap) const
{
    std::vector<cByteRange> ranges;
    for (uint32_t i = 0; i < m_map.BlockCount(); ++i)
    {
        if (Found(i))
            continue;
        const uint64_t begin = m_map.BlockOffset(i);
        const uint64_t end = begin + m_map.BlockLength(i);
        // Neighbouring missing blocks have a gap of 0 and are joined whatever joinGap is. With 64
        // KiB blocks and a gap of 256 KiB, missing blocks 0 and 5 become one range of 384 KiB,
        // while 0 and 6 lie 320 KiB apart and stay two.
        if (!ranges.empty() && begin - ranges.back().end <= joinGap)
            ranges.back().end = end;
        else
            ranges.push_back({begin, end});
    }
    return ranges;
}
