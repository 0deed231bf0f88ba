// The publisher's side of digest paths (update/digest_paths.h): every listed file whose tag is
// a digest, and every block map, under OUT_DIR/SHA256/ at the path made from its digest, as a
// hard link to the named file (the origin holds one copy; `rsync -H` keeps the links), and the
// file beside the list that tells the launcher the tree has them, with each map's digest.
#pragma once

#include "update/release_record.h"
#include "update/version_list.h"

#include <filesystem>
#include <ostream>
#include <vector>

// Links `list`'s files (served under `served`) and the maps of `maps` (served under
// `mapRoot` at their files' served paths) at their digest paths below `outDir`, then writes
// the paths file into `served`. A link that the file system refuses becomes a copy. False
// with the reason on `err`.
bool WriteDigestPaths(const cVersionList& list, const std::filesystem::path& served,
                      const std::filesystem::path& mapRoot, const std::vector<cRecordBlocks>& maps,
                      const std::filesystem::path& outDir, std::ostream& err);
