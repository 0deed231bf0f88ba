// The record kept beside the part file of a large download, so that a later run can tell
// whether the bytes already received still belong to the file it is about to fetch. It
// holds the listed version tag and size, one line "tag size\n"; the part file's own length
// says how much has arrived. Portable: the job reads and writes the files, these two
// operations only make and read the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Files listed with at least this many bytes keep their part file across runs; smaller ones
// start over, which costs less than the extra request a resume makes.
constexpr uint32_t PART_RESUME_MIN_SIZE = 1024 * 1024;

struct cPartRecord
{
    std::string version;
    uint64_t size = 0; // at most 2^63 - 1
};

std::string FormatPartRecord(const cPartRecord& record);
// False unless `text` is exactly what FormatPartRecord makes of some record with a version
// of 1 to 32 bytes without white space and a size of at most 2^63 - 1.
bool ParsePartRecord(std::string_view text, cPartRecord& record);

// How many bytes of a kept part may be continued: its length when the record was read and
// matches the listed version and size and the part is shorter than the file, else 0 (the
// download starts from byte 0).
uint64_t ResumableBytes(bool recordRead, const cPartRecord& record, const std::string& version,
                        uint64_t size, uint64_t partLength);

// The record of a block patch's part, "patch TAG SIZE MAPDIGEST\n": the part holds the new
// file's blocks at their own offsets, not a prefix, so the prefix reading above refuses it,
// and a patch continues it only for the same tag, size and map.
std::string FormatPatchRecord(const std::string& version, uint64_t size,
                              const std::string& mapDigestHex);
