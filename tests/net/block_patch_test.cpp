// The block map and the search for its blocks in an old copy, on bytes in memory: each case
// builds the new file from the old copy's found blocks and the missing ranges taken from the
// new file, and must end byte for byte equal while fetching no more than the case allows.
#include "net/block_map.h"
#include "net/block_map_builder.h"
#include "net/block_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Small enough that a file of some 64 KB has hundreds of blocks, and that the expected fetches can
// be worked out by hand.
constexpr uint32_t BLOCK = 256;

// The same seed gives the same bytes on each run, which the exact fetch limits rely on. The top
// byte of the state is taken because the low bits of such a generator repeat after short periods.
std::string Noise(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (char& c : bytes)
    {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The source keeps a reference to `bytes`, not a copy, so the string must outlive it; do not pass
// a temporary.
cScanSource SourceOf(const std::string& bytes)
{
    cScanSource source;
    source.size = bytes.size();
    source.read = [&bytes](uint64_t offset, uint8_t* buffer, size_t size)
    {
        // A read that runs past the end fails as a whole instead of being shortened, so a search
        // that asks for too much shows up as a failed scan.
        if (offset + size > bytes.size())
            return false;
        std::memcpy(buffer, bytes.data() + offset, size);
        return true;
    };
    return source;
}

struct cPatched
{
    std::string bytes;
    uint64_t fetched = 0;
    size_t ranges = 0;
};

// The new file as a launcher builds it from `map`: the blocks found in `old`, then the
// missing ranges; `finder`, when given, is the one that searched.
cPatched PatchWith(const cBlockMap& map, const std::string& old, const std::string& wanted,
                   unsigned threads, std::unique_ptr<cBlockFinder>* searched = nullptr)
{
    cPatched out;
    // Filled with a byte other than zero, so that a block neither placed nor fetched is seen in
    // the comparison even where the wanted bytes are zeros.
    out.bytes.assign(wanted.size(), '\x5a');
    std::mutex placing;
    // With several threads the scan may place blocks at the same time; the lock keeps the copies
    // into `out.bytes` apart.
    const cPlaceBlock place = [&](uint32_t block, const uint8_t* data, size_t size)
    {
        std::lock_guard<std::mutex> hold(placing);
        // `size` comes from the finder because the last block may be short: 77 bytes in a map of
        // BASE.
        std::memcpy(&out.bytes[map.BlockOffset(block)], data, size);
        return true;
    };
    // Held by pointer so that the caller can take it over after the search and ask what it held.
    auto finder = std::make_unique<cBlockFinder>(map);
    const cScanSource source = SourceOf(old);
    // The order matters: the scan runs first, the leftovers are sought among what it did not find,
    // and the missing ranges are read when both are done. Asked earlier, they would still include
    // blocks the old copy can supply.
    EXPECT_TRUE(finder->Scan(source, finder->WholeSpan(old.size()), threads, place));
    EXPECT_TRUE(finder->FindLeftovers(source, place));
    // A gap of 0 joins only ranges that touch, so `fetched` counts missing blocks and no found
    // ones between them.
    for (const cByteRange& range : finder->MissingRanges(0))
    {
        // Both sides have the same length, so the replacement leaves the later offsets where they
        // are. The bytes come from `wanted`, as a server would send them.
        out.bytes.replace(range.begin, range.end - range.begin, wanted, range.begin,
                          range.end - range.begin);
        out.fetched += range.end - range.begin;
        ++out.ranges;
    }
    if (searched != nullptr)
        *searched = std::move(finder);
    return out;
}

cPatched Patch(const std::string& old, const std::string& wanted, unsigned threads)
{
    cBlockMap map;
    EXPECT_TRUE(MakeBlockMap(wanted.data(), wanted.size(), BLOCK, map));
    return PatchWith(map, old, wanted, threads);
}

// 65613 bytes: 256 whole blocks and a last one of 77 bytes, so the short block is tested along
// with the others.
const std::string BASE = Noise(64 * 1024 + 77, 1);

// Bytes of period 251 with a step every 7000: most blocks recur at many offsets, the blocks
// across a step at their own offset alone.
std::string Periodic(size_t size)
{
    std::string bytes(size, '\0');
    // The values step by 13 modulo 251, and k / 7000 adds one more at each step: byte 6999 is 125,
    // and byte 7000 is 139 where the plain pattern would give 138.
    for (size_t k = 0; k < size; ++k)
        bytes[k] = static_cast<char>((k * 13 + k / 7000) % 251);
    return bytes;
}

// Inverting the bits makes each touched byte differ from its old value, zeros included. The range
// must lie inside the string; the caller's own string is left as it was.
std::string Changed(std::string bytes, size_t at, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[at + i] = static_cast<char>(~bytes[at + i]);
    return bytes;
}

struct cPatchCase
{
    const char* what;
    std::string old;
    std::string wanted;
    // An upper limit, not the exact count: it allows for the blocks that straddle an edit.
    uint64_t mostFetched;
};

TEST(BlockPatch, EndsEqualFetchingOnlyWhatChanged)
{
    const std::string front = Noise(1000, 2);
    const std::string zeros(20 * BLOCK, '\0');
    // Fetches go by whole blocks of the new file. Byte 5000 lies in block 19 (4864 to 5119), so
    // one change costs 256 bytes. With 1000 bytes in front, blocks 0 to 3 hold new bytes and cost
    // 1024, within the 1256 allowed. Inserted at 30000, they touch blocks 117 to 121, 1280 of
    // 1512. In the last row one block of zeros serves 20, while the short last block of 3000 % 256
    // = 184 bytes lies in the old copy neither at its end nor at its own offset, and may be
    // fetched.
    const cPatchCase cases[] = {
        {"the same file", BASE, BASE, 0},
        {"one byte changed in place", BASE, Changed(BASE, 5000, 1), BLOCK},
        {"two far changes", BASE, Changed(Changed(BASE, 300, 1), 60000, 3), 2 * BLOCK},
        {"bytes inserted at the front", BASE, front + BASE, 1000 + BLOCK},
        {"bytes inserted in the middle", BASE, BASE.substr(0, 30000) + front + BASE.substr(30000),
         1000 + 2 * BLOCK},
        {"bytes removed in the middle", BASE, BASE.substr(0, 20000) + BASE.substr(23001),
         2 * BLOCK},
        // The short last block is found at the copy's end, or at its own offset.
        {"cut at the end", BASE, BASE.substr(0, 50000), 0},
        {"grown at the end", BASE, BASE + front, 1000 + BLOCK},
        {"the old copy cut short", BASE.substr(0, 40000), BASE, BASE.size() - 40000 + BLOCK},
        {"nothing in common", Noise(BASE.size(), 9), BASE, BASE.size()},
        {"an empty old copy", std::string(), BASE, BASE.size()},
        // A short period makes many offsets match some block; the one block changed must not
        // cost the blocks behind it.
        {"a repetitive file changed in place", Periodic(BASE.size()),
         Changed(Periodic(BASE.size()), 20000, 1), BLOCK},
        {"runs of equal blocks come from one", BASE.substr(0, 3000) + zeros.substr(0, BLOCK),
         zeros + BASE.substr(0, 3000), 3000 % BLOCK + BLOCK},
    };
    // Run with one thread and with four, since dividing the old copy among threads must not lose
    // the blocks that cross a division.
    for (const cPatchCase& c : cases)
        for (const unsigned threads : {1u, 4u})
        {
            const cPatched patched = Patch(c.old, c.wanted, threads);
            // Compared inside EXPECT_TRUE so that a failure does not print both files.
            EXPECT_TRUE(patched.bytes == c.wanted) << c.what << ", threads " << threads;
            EXPECT_LE(patched.fetched, c.mostFetched) << c.what << ", threads " << threads;
        }
}

TEST(BlockPatch, ProbeFindsNothingInAnUnrelatedCopy)
{
    // Large enough for the probe to look at windows only.
    const std::string wanted = Noise(40 * 1024 * 1024, 3);
    const std::string unrelated = Noise(wanted.size(), 4);
    cBlockMap map;
    ASSERT_TRUE(MakeBlockMap(wanted.data(), wanted.size(), 64 * 1024, map));
    // Accepts the block and drops its bytes: the number found is what counts here, not the file
    // built.
    const cPlaceBlock place = [](uint32_t, const uint8_t*, size_t) { return true; };
    struct cProbeCase
    {
        const char* what;
        // References, to spare a copy of 40 MiB for each row; both strings outlive the table.
        const std::string& old;
        uint32_t leastFound;
        uint32_t mostFound;
    };
    // For the same file, 8 * 2 MiB hold 256 blocks of 64 KiB, and 8 less leaves 248 as the least
    // to find. The most is the map's whole count, 640.
    const cProbeCase cases[] = {
        {"unrelated", unrelated, 0, 0},
        {"the same file", wanted, 8 * 2 * 1024 * 1024 / (64 * 1024) - 8, map.BlockCount()},
    };
    for (const cProbeCase& c : cases)
    {
        // A new finder for each row, as the blocks it has found stay counted in it.
        cBlockFinder finder(map);
        ASSERT_TRUE(finder.Scan(SourceOf(c.old), finder.ProbeSpans(c.old.size()), 4, place));
        EXPECT_GE(finder.FoundCount(), c.leastFound) << c.what;
        EXPECT_LE(finder.FoundCount(), c.mostFound) << c.what;
    }
}

// A SIGN_BLOCK_SIZE block of the old copy at its own offset with the map's digest of it is
// taken whole, its digest known for the check; any other is searched block by block.
TEST(BlockPatch, BlocksUnchangedInPlaceAreHeldWhole)
{
    constexpr uint32_t MAP_BLOCK = 64 * 1024;
    // Three full sign blocks and a short fourth, so each `held` list has four entries and the last
    // one tests the short block.
    const std::string old = Noise(3 * SIGN_BLOCK_SIZE + 200000, 12);
    struct cHeldCase
    {
        const char* what;
        std::string wanted;
        // Whether to take the sign block digests out of the map before the search.
        bool firstForm;
        std::vector<bool> held;
        uint64_t mostFetched;
    };
    // One changed byte costs its sign block the whole hold, yet only one map block is fetched, as
    // the rest is still found block by block. The insertion shifts everything, so nothing is held
    // in place, but the blocks are found at their new offsets and the fetch stays within 1000
    // bytes and a block.
    const cHeldCase cases[] = {
        {"the same file", old, false, {true, true, true, true}, 0},
        {"one byte changed in the second",
         Changed(old, SIGN_BLOCK_SIZE + 100000, 1),
         false,
         {true, false, true, true},
         MAP_BLOCK},
        {"the first block of the third changed",
         Changed(old, 2 * SIGN_BLOCK_SIZE, 1),
         false,
         {true, true, false, true},
         MAP_BLOCK},
        {"bytes inserted at the front",
         Noise(1000, 13) + old,
         false,
         {false, false, false, false},
         1000 + MAP_BLOCK},
        {"a map of the first form", old, true, {false, false, false, false}, 0},
    };
    for (const cHeldCase& c : cases)
    {
        cBlockMap map;
        ASSERT_TRUE(MakeBlockMap(c.wanted.data(), c.wanted.size(), MAP_BLOCK, map));
        // An empty list is also what parsing a map of the first form yields. Without digests
        // nothing can be held whole, but the block search must still find the entire file.
        if (c.firstForm)
            map.signBlockDigests.clear();
        std::unique_ptr<cBlockFinder> finder;
        const cPatched patched = PatchWith(map, old, c.wanted, 4, &finder);
        EXPECT_TRUE(patched.bytes == c.wanted) << c.what;
        EXPECT_LE(patched.fetched, c.mostFetched) << c.what;
        for (size_t i = 0; i < c.held.size(); ++i)
            EXPECT_EQ(finder->HeldWhole(i), c.held[i]) << c.what << ", block " << i;
    }
}

TEST(BlockPatch, ContinuedPartCountsItsBlocksInPlace)
{
    const std::string wanted = Changed(BASE, 100, 1);
    cBlockMap map;
    ASSERT_TRUE(MakeBlockMap(wanted.data(), wanted.size(), BLOCK, map));
    // A part that holds the first half of the new file, the rest still zero.
    std::string part(wanted.size(), '\0');
    // 32768 bytes are exactly 128 blocks, so the border between the kept half and the zeros falls
    // between two blocks.
    part.replace(0, 32768, wanted, 0, 32768);
    cBlockFinder finder(map);
    // No placing callback is passed: the blocks checked are already where they belong in the part.
    ASSERT_TRUE(finder.CheckInPlace(SourceOf(part)));
    EXPECT_EQ(finder.FoundCount(), 32768 / BLOCK);
    const std::vector<cByteRange> missing = finder.MissingRanges(0);
    ASSERT_EQ(missing.size(), 1u);
    // The range ends at the file's size, 65613, and not at the end of a full block; a request past
    // the end would ask for bytes that do not exist.
    EXPECT_EQ(missing[0], (cByteRange{32768, wanted.size()}));
}

TEST(BlockPatch, MissingRangesJoinNeighboursCloserThanTheGap)
{
    const std::string wanted = Noise(16 * BLOCK, 5);
    cBlockMap map;
    ASSERT_TRUE(MakeBlockMap(wanted.data(), wanted.size(), BLOCK, map));
    // Blocks 1, 2, 5 and 15 missing.
    std::string old = wanted;
    // One changed byte is enough to make a block missing, and the blocks around it stay where they
    // were.
    for (const size_t block : {1, 2, 5, 15})
        old = Changed(old, block * BLOCK, 1);
    struct cJoinCase
    {
        uint64_t gap;
        std::vector<cByteRange> ranges;
    };
    // Blocks 3 and 4 lie between the missing 2 and 5, a distance of 2 * BLOCK, and a gap of just
    // that size already joins them. The joined range from 256 to 1536 then fetches the two found
    // blocks as well. From block 5 to 15 the distance is 9 * BLOCK, which the last row's gap
    // reaches.
    const cJoinCase cases[] = {
        {0, {{BLOCK, 3 * BLOCK}, {5 * BLOCK, 6 * BLOCK}, {15 * BLOCK, 16 * BLOCK}}},
        {2 * BLOCK, {{BLOCK, 6 * BLOCK}, {15 * BLOCK, 16 * BLOCK}}},
        {9 * BLOCK, {{BLOCK, 16 * BLOCK}}},
    };
    const cPlaceBlock place = [](uint32_t, const uint8_t*, size_t) { return true; };
    for (const cJoinCase& c : cases)
    {
        cBlockFinder finder(map);
        ASSERT_TRUE(finder.Scan(SourceOf(old), finder.WholeSpan(old.size()), 1, place));
        ASSERT_TRUE(finder.FindLeftovers(SourceOf(old), place));
        EXPECT_EQ(finder.MissingRanges(c.gap), c.ranges) << "gap " << c.gap;
    }
}

TEST(BlockPatch, FailedReadOrPlacementFailsTheScan)
{
    cBlockMap map;
    ASSERT_TRUE(MakeBlockMap(BASE.data(), BASE.size(), BLOCK, map));
    // The size stays true and only the reading fails, so the scan has a span to work on and must
    // pass the failure up.
    cScanSource broken = SourceOf(BASE);
    broken.read = [](uint64_t, uint8_t*, size_t) { return false; };
    const cPlaceBlock accept = [](uint32_t, const uint8_t*, size_t) { return true; };
    const cPlaceBlock refuse = [](uint32_t, const uint8_t*, size_t) { return false; };
    cBlockFinder unread(map);
    EXPECT_FALSE(unread.Scan(broken, unread.WholeSpan(BASE.size()), 2, accept));
    cBlockFinder unplaced(map);
    EXPECT_FALSE(unplaced.Scan(SourceOf(BASE), unplaced.WholeSpan(BASE.size()), 2, refuse));
    // No scan has run on this finder, so the blocks are all left over and the refusal must come
    // back from this step itself.
    cBlockFinder unplacedInPlace(map);
    EXPECT_FALSE(unplacedInPlace.FindLeftovers(SourceOf(BASE), refuse));
}

TEST(BlockMap, ReadsBackAndRefusesAnythingElse)
{
    cBlockMap map;
    ASSERT_TRUE(MakeBlockMap(BASE.data(), BASE.size(), BLOCK, map));
    const std::string bytes = FormatBlockMap(map);
    // The file is laid out as header, block entries, then sign block digests. The end of the
    // entries is where a map of the first form stops.
    const size_t entriesEnd = BLOCK_MAP_HEADER_BYTES + BLOCK_MAP_ENTRY_BYTES * map.BlockCount();
    ASSERT_EQ(map.signBlockDigests.size(), 1u);
    ASSERT_EQ(bytes.size(), entriesEnd + BLOCK_MAP_SIGN_DIGEST_BYTES);
    // The first form: no SIGN_BLOCK_SIZE digests.
    const std::string first = bytes.substr(0, 7) + "1" + bytes.substr(8, entriesEnd - 8);
    // Both forms must read back to the same map, except that the first leaves the sign block
    // digests empty.
    for (const std::string* form : {&bytes, &first})
    {
        cBlockMap read;
        ASSERT_TRUE(ParseBlockMap(*form, read));
        EXPECT_EQ(read.blockSize, BLOCK);
        EXPECT_EQ(read.fileSize, BASE.size());
        EXPECT_EQ(read.weak, map.weak);
        EXPECT_EQ(read.strong, map.strong);
        EXPECT_EQ(read.fileDigest, map.fileDigest);
        EXPECT_EQ(read.blocksDigest, map.blocksDigest);
        EXPECT_EQ(read.signBlockDigests,
                  form == &bytes ? map.signBlockDigests : std::vector<cSha256Value>());
    }
    cBlockMap read;

    // Overwrites the four bytes after the 8-byte magic, lowest byte first: 300 is written as 2C 01
    // 00 00.
    auto withBlockSize = [&bytes](uint32_t size)
    {
        std::string other = bytes;
        for (int i = 0; i < 4; ++i)
            other[8 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        return other;
    };
    // Each row damages one thing in a map that parses. A block size of 512 is valid in itself, but
    // the file would then have 129 blocks where the map holds 257 entries. The last two rows
    // change the form's digit or the digests without the other, so the length no longer fits the
    // form.
    const struct
    {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"empty", ""},
        {"cut by one byte", bytes.substr(0, bytes.size() - 1)},
        {"one byte more", bytes + "x"},
        {"another magic", "X" + bytes.substr(1)},
        {"a block size not a power of two", withBlockSize(300)},
        {"a block size too small", withBlockSize(32)},
        {"a block size too large", withBlockSize(32 * 1024 * 1024)},
        {"another block size than the entries", withBlockSize(512)},
        {"a block's digest that is not the block digest's", Changed(bytes, bytes.size() - 1, 1)},
        {"the first form with the digests", bytes.substr(0, 7) + "1" + bytes.substr(8)},
        {"the second form without them", bytes.substr(0, entriesEnd)},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(ParseBlockMap(r.bytes, read)) << r.what;
}

TEST(BlockMap, RollingChecksumEqualsTheChecksumAtEveryOffset)
{
    const std::string bytes = Noise(4096, 7);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // Windows of one byte, of a power of two and of a size that is neither, so the rolling does
    // not lean on the block size's shape.
    for (const size_t window : {1u, 64u, 1000u})
    {
        cRollingChecksum sum;
        sum.Start(data, window);
        // Stops while a byte is left to roll in: `at + window` is read below and must stay inside
        // the 4096 bytes.
        for (size_t at = 0; at + window < bytes.size(); ++at)
        {
            ASSERT_EQ(sum.Value(), WeakChecksum(data + at, window)) << window << " at " << at;
            // Gives the byte that leaves and the one that enters. With a window of 64, the first
            // roll drops byte 0 and takes byte 64, so the sum covers bytes 1 to 64 for the next
            // check.
            sum.Roll(data[at], data[at + window]);
        }
    }
}

TEST(BlockMap, DefaultBlockSizeKeepsMapsSmall)
{
    // The expected sizes double from 64 KiB until the file has at most 16384 blocks. 1 GiB is
    // exactly 16384 blocks of 64 KiB, and one byte more moves to 128 KiB. 5 GiB would be 20480
    // blocks of 256 KiB, so it takes 512 KiB. The last row would need far larger blocks and is
    // held at the limit.
    const struct
    {
        uint64_t fileSize;
        uint32_t blockSize;
    } cases[] = {
        {4u << 20, 64u << 10},
        {1u << 30, 64u << 10},
        {(1u << 30) + 1, 128u << 10},
        {0xFFFFFFFFu, 256u << 10},
        {5ull << 30, 512u << 10},
        {256ull << 30, 16u << 20},
        {9223372036854775807u, BLOCK_MAP_MAX_BLOCK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultBlockSize(c.fileSize), c.blockSize) << c.fileSize;
}

// A map of a file of `fileSize` bytes at the largest block size, its digests made up but
// consistent: the layouts and the size fields, not the hashing, are what is tested.
cBlockMap MadeUpMap(uint64_t fileSize)
{
    cBlockMap map;
    map.blockSize = BLOCK_MAP_MAX_BLOCK;
    map.fileSize = fileSize;
    // The largest block size keeps the list short: a file of 2^32 bytes needs 256 entries.
    const uint64_t count = BlockCountFor(fileSize, map.blockSize);
    for (uint64_t i = 0; i < count; ++i)
    {
        // Multiplying by an odd number modulo 2^32 gives each block its own value, so entries read
        // back in the wrong order would be noticed.
        map.weak.push_back(static_cast<uint32_t>(i * 2654435761u));
        cStrongDigest strong{};
        // The index goes into a zeroed digest, which makes the strong digests differ from block to
        // block as well.
        std::memcpy(strong.data(), &i, sizeof(i));
        map.strong.push_back(strong);
    }
    map.signBlockDigests.resize(SignBlockCountFor(fileSize));
    for (size_t i = 0; i < map.signBlockDigests.size(); ++i)
        std::memcpy(map.signBlockDigests[i].data(), &i, sizeof(i));
    map.fileDigest[0] = 0x5A;
    // Must come after the sign block digests are filled in: it is the hash over the whole list,
    // and the parser refuses a map in which the two disagree.
    EXPECT_TRUE(Sha256Of(map.signBlockDigests.data(),
                         map.signBlockDigests.size() * sizeof(cSha256Value), map.blocksDigest));
    return map;
}

// The second form up to 2^32 - 1 bytes, which every launcher reads; the third, with its
// 8-byte size, from 2^32 on.
TEST(BlockMap, SizesPast32BitsTakeTheThirdForm)
{
    const struct
    {
        uint64_t fileSize;
        char form;
        // The forms differ in the width of the size field, so the header's length must change
        // together with the digit.
        size_t headerBytes;
    } cases[] = {
        {2147483647u, '2', BLOCK_MAP_HEADER_BYTES},
        {2147483648u, '2', BLOCK_MAP_HEADER_BYTES},
        {4294967295u, '2', BLOCK_MAP_HEADER_BYTES},
        {4294967296u, '3', BLOCK_MAP_WIDE_HEADER_BYTES},
        {5368709121u, '3', BLOCK_MAP_WIDE_HEADER_BYTES},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fileSize);
        const cBlockMap map = MadeUpMap(c.fileSize);
        const std::string bytes = FormatBlockMap(map);
        EXPECT_EQ(bytes.substr(0, 8), std::string("VRNBMAP") + c.form);
        EXPECT_EQ(bytes.size(), c.headerBytes + map.weak.size() * BLOCK_MAP_ENTRY_BYTES +
                                    map.signBlockDigests.size() * BLOCK_MAP_SIGN_DIGEST_BYTES);
        // Starts at zero because the second form fills only the low four bytes; the upper half
        // must not hold leftovers when the value is compared.
        uint64_t sizeField = 0;
        // Offset 12 follows the 8-byte magic and the 4-byte block size.
        std::memcpy(&sizeField, bytes.data() + 12, c.form == '3' ? 8 : 4);
        EXPECT_EQ(sizeField, c.fileSize);
        cBlockMap read;
        ASSERT_TRUE(ParseBlockMap(bytes, read));
        EXPECT_EQ(read.fileSize, c.fileSize);
        EXPECT_EQ(read.blockSize, map.blockSize);
        EXPECT_EQ(read.weak, map.weak);
        EXPECT_EQ(read.strong, map.strong);
        EXPECT_EQ(read.fileDigest, map.fileDigest);
        EXPECT_EQ(read.blocksDigest, map.blocksDigest);
        EXPECT_EQ(read.signBlockDigests, map.signBlockDigests);
        // What a launcher that knows only the first two forms sees: another magic.
        EXPECT_NE(bytes.substr(0, 8), c.form == '3' ? "VRNBMAP2" : "VRNBMAP3");
    }

    // Each size has one writing: the third form of a size that fits the second's field, the
    // second cut to 32 bits, and sizes past 2^63 - 1 are refused.
    const std::string wide = FormatBlockMap(MadeUpMap(4294967296u));
    // Replaces just the 8-byte size, leaving the entries and digests of a 2^32-byte file in place.
    auto withSize = [&wide](uint64_t size)
    {
        std::string other = wide;
        std::memcpy(&other[12], &size, 8);
        return other;
    };
    cBlockMap read;
    // The true size written back must parse, which shows that the refusals below come from the
    // size and not from the rewriting.
    EXPECT_TRUE(ParseBlockMap(withSize(4294967296u), read));
    EXPECT_FALSE(ParseBlockMap(withSize(4294967295u), read)) << "2^32 - 1 in the third form";
    // One byte past 2^32 needs a 257th block, but the map carries 256 entries.
    EXPECT_FALSE(ParseBlockMap(withSize(4294967297u), read)) << "entries of another size";
    EXPECT_FALSE(ParseBlockMap(withSize(9223372036854775807u), read)) << "2^63 - 1: 2^39 blocks";
    EXPECT_FALSE(ParseBlockMap(withSize(9223372036854775808u), read)) << "2^63";
    EXPECT_FALSE(ParseBlockMap(wide.substr(0, 83), read)) << "a cut header";
    // Under the digit 2 the size field is four bytes wide and would take the low half of 2^32,
    // which is 0.
    const std::string narrowed = wide.substr(0, 7) + "2" + wide.substr(8);
    EXPECT_FALSE(ParseBlockMap(narrowed, read)) << "the third form's layout under the second's";
}

} // namespace
