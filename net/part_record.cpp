/*
 * Turns a part file's record into text and back, and decides how many kept bytes may be continued.
 * The parser accepts only the formatter's exact form, and any mismatch with the listing yields 0.
 */
#include "net/part_record.h"

#include <charconv>
#include <cstdint>

namespace
{
constexpr size_t MAX_VERSION_BYTES = 32;

bool IsRecordSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}
} // namespace

std::string FormatPartRecord(const cPartRecord& record)
{
    return record.version + " " + std::to_string(record.size) + "\n";
}

bool ParsePartRecord(std::string_view text, cPartRecord& record)
{
    // A FormatPatchRecord line splits here into the version "patch" and a rest whose blanks fail
    // the digit checks below.
    const size_t space = text.find(' ');
    if (space == std::string_view::npos || space == 0 || space > MAX_VERSION_BYTES)
        return false;
    const std::string_view version = text.substr(0, space);
    for (char c : version)
        if (IsRecordSpace(c))
            return false;
    std::string_view digits = text.substr(space + 1);
    if (digits.empty() || digits.back() != '\n')
        return false;
    digits.remove_suffix(1);
    // 2^63 - 1 has 19 digits. "0" passes but "07" does not, as std::to_string writes no leading
    // zero.
    if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0'))
        return false;
    // Every byte a digit, and the value within 63 bits, as every size the launcher reads.
    uint64_t size = 0;
    const char* const end = digits.data() + digits.size();
    const std::from_chars_result read = std::from_chars(digits.data(), end, size);
    // from_chars stops at the first non-digit without an error, so "12x" is caught only by the
    // comparison with `end`.
    if (read.ec != std::errc() || read.ptr != end || size > uint64_t(INT64_MAX))
        return false;
    record.version.assign(version.data(), version.size());
    record.size = size;
    return true;
}

uint64_t ResumableBytes(bool recordRead, const cPartRecord& record, const std::string& version,
                        uint64_t size, uint64_t partLength)
{
    // A part of exactly `size` bytes also gives 0, as no rest remains to continue with.
    if (!recordRead || record.version != version || record.size != size ||
        size < PART_RESUME_MIN_SIZE || partLength == 0 || partLength >= size)
        return 0;
    return partLength;
}

std::string FormatPatchRecord(const std::string& version, uint64_t size,
                              const std::string& mapDigestHex)
{
    return "patch " + version + " " + std::to_string(size) + " " + mapDigestHex + "\n";
}
