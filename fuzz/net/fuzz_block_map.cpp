// Fuzz entry point of the block map reader: the map comes from the server beside a large
// file and steers which bytes of the old copy become the new file. Besides finding crashes
// and reads outside the bytes, it checks what must hold for any map the reader accepts:
// - the counts follow from the sizes: a weak and a strong digest per block, a SIGN_BLOCK_SIZE
//   digest per sign block (none in the first form), the blocks' lengths adding up to the file;
// - the bytes are exactly what the writer makes of the map read (a second-form map of an
//   empty file, which has no sign digests, is written in the first form), so two different
//   maps never read the same, and the writer's bytes read back to the same map; the third
//   form's 8-byte size is so only accepted where the second form's 4 bytes cannot hold it.
#include "fuzz/fuzz_require.h"
#include "net/block_map.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace
{
bool SameMap(const cBlockMap& a, const cBlockMap& b)
{
    return a.blockSize == b.blockSize && a.fileSize == b.fileSize && a.fileDigest == b.fileDigest &&
           a.blocksDigest == b.blocksDigest && a.weak == b.weak && a.strong == b.strong &&
           a.signBlockDigests == b.signBlockDigests;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    cBlockMap map;
    if (!ParseBlockMap(bytes, map))
        return 0;
    Require(map.blockSize >= BLOCK_MAP_MIN_BLOCK && map.blockSize <= BLOCK_MAP_MAX_BLOCK &&
                (map.blockSize & (map.blockSize - 1)) == 0,
            "block size a power of two within the bounds");
    Require(map.BlockCount() == BlockCountFor(map.fileSize, map.blockSize) &&
                map.strong.size() == map.weak.size(),
            "a weak and a strong digest per block");
    Require(map.signBlockDigests.empty() ||
                map.signBlockDigests.size() == SignBlockCountFor(map.fileSize),
            "a digest per sign block");
    uint64_t covered = 0;
    for (uint32_t block = 0; block < map.BlockCount(); ++block)
    {
        Require(map.BlockOffset(block) == covered, "blocks follow each other");
        Require(map.BlockLength(block) > 0 && map.BlockLength(block) <= map.blockSize,
                "a block's length within the block size");
        covered += map.BlockLength(block);
    }
    Require(covered == map.fileSize, "the blocks make up the file");

    const std::string written = FormatBlockMap(map);
    const bool emptySecondForm = map.fileSize == 0 && std::memcmp(data, "VRNBMAP2", 8) == 0;
    if (emptySecondForm)
        Require(written.compare(8, std::string::npos, bytes.substr(8)) == 0,
                "an empty file's map as the writer makes it, in the first form");
    else
        Require(written == bytes, "the bytes are the writer's");
    cBlockMap again;
    Require(ParseBlockMap(written, again) && SameMap(again, map), "the writer's bytes read back");
    return 0;
}
