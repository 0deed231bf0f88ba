// Finding the blocks of a new file (its block map, net/block_map.h) in an old copy, at any
// offset, and planning the byte ranges that must still be fetched. Portable: the copy is read
// and the found blocks are placed through the caller's functions, so the download job does
// the file calls and the tests run natively on bytes in memory.
//
// A chunk of the whole scan that begins a SIGN_BLOCK_SIZE block is first held to the map's
// digest of that block at its own offset (a file changed in place keeps most of its blocks
// there): when it matches, its blocks are placed from it without a digest each and without
// trying its other offsets, and the block's digest is known for the part's check without
// reading it back (HeldWhole). Content the new file repeats from such a block elsewhere is
// then fetched instead.
//
// Threads. Scan runs on the caller's thread and up to `threads` - 1 helpers of its own, each
// scanning its own chunks of the copy into its own buffer; `read` and `place` are called from
// any of them at once. A block is claimed once (an atomic flag), so `place` sees it once.
// Everything else is the caller's thread's.
#pragma once

#include "net/block_map.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Bytes of the copy each scanning thread reads at a time (its buffer holds one more block):
// one SIGN_BLOCK_SIZE block, so that a chunk of the whole scan is one such block of the copy.
constexpr size_t BLOCK_SCAN_CHUNK = SIGN_BLOCK_SIZE;
// The most threads a scan uses: the strong digests of matching blocks dominate an old copy
// that mostly matches, and hash side by side (under Wine's CNG about 250 MB/s a thread).
constexpr unsigned BLOCK_SCAN_THREADS = 8;
// Before the whole copy is scanned, this many windows of BLOCK_PROBE_WINDOW bytes spread
// over it are: a copy without a single block of the new file in any of them is taken for
// unrelated, and the file is fetched whole at once instead of after a scan of all of it.
constexpr unsigned BLOCK_PROBE_WINDOWS = 8;
constexpr size_t BLOCK_PROBE_WINDOW = 2 * 1024 * 1024;
// Missing ranges closer than this are fetched as one: re-fetching a gap of this size costs
// less than the round trip of another request on a slow link.
constexpr uint64_t BLOCK_RANGE_JOIN_GAP = 256 * 1024;

// A copy to scan: its size, and reads of `size` bytes at `offset` into `buffer` (false when
// the read failed or came short).
struct cScanSource
{
    uint64_t size = 0;
    std::function<bool(uint64_t offset, uint8_t* buffer, size_t size)> read;
};

// A found block's bytes, to be written at the block's offset in the new file; false stops
// the scan as failed. Called from any scanning thread.
using cPlaceBlock = std::function<bool(uint32_t block, const uint8_t* data, size_t size)>;

// A span of window starts, [begin, end), in the copy.
using cScanSpan = std::pair<uint64_t, uint64_t>;

// A range of the new file, [begin, end).
struct cByteRange
{
    uint64_t begin = 0;
    uint64_t end = 0;
    bool operator==(const cByteRange& other) const
    {
        return begin == other.begin && end == other.end;
    }
};

class cBlockFinder
{
public:
    // The map must outlive the finder.
    explicit cBlockFinder(const cBlockMap& map);
    cBlockFinder(const cBlockFinder&) = delete;
    cBlockFinder& operator=(const cBlockFinder&) = delete;

    // Checks the blocks of a copy at their own offsets only (a part file being continued, in
    // which earlier work placed them): each one that holds the map's bytes counts as found,
    // without being placed again. False when a read failed.
    bool CheckInPlace(const cScanSource& source);
    // Tries every window start of `spans` (each clipped to the copy) against every block not
    // yet found, and places the new finds; after a match the next window starts past it.
    // False when a read or a placement failed; the finds so far stay.
    bool Scan(const cScanSource& source, const std::vector<cScanSpan>& spans, unsigned threads,
              const cPlaceBlock& place);
    // After the whole scan: tries each block still missing at its own offset (in repetitive
    // data a match of one block's bytes at another offset can jump past the offset where a
    // block with no other copy lies), and a short last block at its own offset and at the
    // copy's end. Reads only the missing blocks. False when a read or a placement failed.
    bool FindLeftovers(const cScanSource& source, const cPlaceBlock& place);
    // The probe's windows for a copy of `size` bytes (the whole copy when it is small).
    std::vector<cScanSpan> ProbeSpans(uint64_t size) const;
    std::vector<cScanSpan> WholeSpan(uint64_t size) const;

    bool Found(uint32_t block) const { return m_found[block].load(std::memory_order_acquire); }
    // True when SIGN_BLOCK_SIZE block `index` of the new file was found whole at its own
    // offset, every one of its blocks placed from that one read: the map's digest of it is the
    // digest of the bytes placed. After Scan.
    bool HeldWhole(size_t index) const
    {
        return index < m_map.signBlockDigests.size() &&
               m_heldWhole[index].load(std::memory_order_acquire);
    }
    uint32_t FoundCount() const;
    // The ranges of the new file that hold blocks not found, neighbours closer than
    // `joinGap` joined, in order.
    std::vector<cByteRange> MissingRanges(uint64_t joinGap) const;

private:
    struct cChunk
    {
        uint64_t begin;
        uint64_t end;
    };
    // Scans window starts [begin, end) of one chunk with `buffer` (BLOCK_SCAN_CHUNK plus a
    // block); false when a read or a placement failed.
    bool ScanChunk(const cScanSource& source, const cChunk& chunk, uint8_t* buffer,
                   const cPlaceBlock& place);
    // Claims and places every block not yet found whose checksums are those of `window`.
    // Answers whether any block (found before or now) has them; false in `ok` when placing
    // or hashing failed.
    bool Match(uint32_t weak, const uint8_t* window, bool& ok, const cPlaceBlock& place);
    // Holds a chunk that begins a SIGN_BLOCK_SIZE block (its `bytes` read into `buffer`) to
    // the map's digest of that block; true when it matched, its blocks placed, so that the
    // chunk needs no other search. False in `ok` when hashing or placing failed.
    bool TakeWhole(const cChunk& chunk, const uint8_t* buffer, size_t bytes, bool& ok,
                   const cPlaceBlock& place);
    bool MayHold(uint32_t weak) const;
    bool Claim(uint32_t block);
    bool TryTail(const cScanSource& source, const cPlaceBlock& place);
    bool FindInPlace(const cScanSource& source, const cPlaceBlock& place);

    const cBlockMap& m_map;
    // The full-length blocks sorted by weak checksum, and a bit per hash of a weak checksum
    // that most windows fail on without a search.
    std::vector<std::pair<uint32_t, uint32_t>> m_byWeak;
    std::vector<uint64_t> m_filter;
    unsigned m_filterBits = 0;
    std::unique_ptr<std::atomic<bool>[]> m_found;
    std::unique_ptr<std::atomic<bool>[]> m_heldWhole; // per SIGN_BLOCK_SIZE block
};
