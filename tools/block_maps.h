// The publisher's side of block patches: the block map (net/block_map.h) of every listed file
// of at least BLOCK_MAP_MIN_FILE_SIZE bytes, made from its served copy and served under
// OUT_DIR/BLOCKMAP/ at the file's served path.
#pragma once

#include "update/release_record.h"
#include "update/version_list.h"

#include <filesystem>
#include <ostream>
#include <vector>

// Writes the maps of `list`'s large files (served under `served`) below `mapRoot`; `digests`
// gets each map's SHA-256, in list order, for the signed record. False with the reason on
// `err`.
bool WriteBlockMaps(const cVersionList& list, const std::filesystem::path& served,
                    const std::filesystem::path& mapRoot, std::vector<cRecordBlocks>& digests,
                    std::ostream& err);
