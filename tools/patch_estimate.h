// What a launcher of this source fetches to bring a large file from the earlier release's
// copy to this release's: it patches the file by blocks (docs/block-patch.md), so it fetches
// the block map and the ranges of the blocks its matcher (net/block_match.h) does not find in
// the installed copy. The estimate runs that very matcher on the two files, in the download
// job's order: the probe's windows first (a copy without one block of the new file in them is
// fetched whole, after the map), then the whole copy and the leftovers, then the missing
// ranges as the job joins them.
#pragma once

#include "net/block_map.h"

#include <cstdint>
#include <filesystem>
#include <optional>

// The bytes fetched to patch `earlierCopy` into the file `map` describes, the map's own
// `mapBytes` included; nothing when the copy cannot be read (the caller counts the file
// whole then).
std::optional<uint64_t> PatchFetchBytes(const cBlockMap& map, uint64_t mapBytes,
                                        const std::filesystem::path& earlierCopy);
