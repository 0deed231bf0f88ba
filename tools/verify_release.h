// make-version-list --verify TREE --key PUBLIC.pem: checks a published tree the way a
// launcher built with those keys would check it when it updates, without Wine and before the
// tree goes live. Each fault is named on `err`; the launcher's own readers (release_record.h,
// version_list.h, listed_names.h, release_gate.h) judge the record, the list and the names,
// so the check cannot pass what the launcher refuses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

// TOOL_OK when every check passes; TOOL_REFUSED when any fails; TOOL_USAGE when a key
// cannot be read. `now` is the unix time the expiry is judged at. With `previous` (the
// OUT_DIR of the release players have now) the release number must be above its record's,
// as every launcher that installed that release demands.
int VerifyPublishedTree(const std::filesystem::path& tree,
                        const std::vector<std::filesystem::path>& keys,
                        const std::optional<std::filesystem::path>& previous, uint64_t now,
                        std::ostream& out, std::ostream& err);
