/*
 * Works out the download size of a block patch by running the matcher over the old copy and adding
 * up what stays unfound. The probe, the full scan and the leftovers pass share one finder, so the
 * missing ranges are read only after all three. A locked stream feeds the scan threads, and any
 * failed pass ends without an estimate.
 */
#include "tools/patch_estimate.h"

#include "net/block_match.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

std::optional<uint64_t> PatchFetchBytes(const cBlockMap& map, uint64_t mapBytes,
                                        const fs::path& earlierCopy)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(earlierCopy, ec);
    std::ifstream in(earlierCopy, std::ios::binary);
    if (ec || !in)
        return std::nullopt;
    // The scan reads from several threads; one stream, one reader at a time.
    std::mutex reading;
    cScanSource source;
    source.size = size;
    source.read = [&](uint64_t offset, uint8_t* buffer, size_t count)
    {
        std::lock_guard<std::mutex> hold(reading);
        // A read that hit the end of the file leaves the stream failed; without this clear, later
        // seeks would fail too.
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
        return in.gcount() == static_cast<std::streamsize>(count);
    };
    // Nothing is written: the estimate wants only which blocks are found.
    const cPlaceBlock place = [](uint32_t, const uint8_t*, size_t) { return true; };
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());

    cBlockFinder finder(map);
    if (!finder.Scan(source, finder.ProbeSpans(source.size), threads, place))
        return std::nullopt;
    // No find means the whole file: a 1,000-byte map for a 500,000-byte file gives 501,000.
    if (finder.FoundCount() == 0)
        return mapBytes + map.fileSize;
    if (!finder.Scan(source, finder.WholeSpan(source.size), threads, place) ||
        !finder.FindLeftovers(source, place))
        return std::nullopt;
    uint64_t missing = 0;
    // Ranges are half-open: 100 to 300 counts 200 bytes.
    for (const cByteRange& range : finder.MissingRanges(BLOCK_RANGE_JOIN_GAP))
        missing += range.end - range.begin;
    return mapBytes + missing;
}
