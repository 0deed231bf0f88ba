// make-version-list --verify TREE --key PUBLIC.pem: checks a published tree the way a
// launcher built with those keys would check it when it updates, without Wine and before the
// tree goes live. Each fault is named on `err`; the launcher's own readers (release_record.h,
// version_list.h, listed_names.h, release_gate.h) judge the record, the list and the names,
// so the check cannot pass what the launcher refuses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

// TOOL_OK when every check passes; TOOL_REFUSED when any fails; TOOL_USAGE when a key
// cannot be read. `now` is the unix time the expiry is judged at.
int VerifyPublishedTree(const std::filesystem::path& tree,
                        const std::vector<std::filesystem::path>& keys, uint64_t now,
                        std::ostream& out, std::ostream& err);
