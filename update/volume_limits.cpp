/*
 * Maps a file system's name to a size ceiling, which the list search then takes as its bound;
 * neither step keeps state.
 */
#include "update/volume_limits.h"

#include "product/ascii_case.h"

#include <string_view>

namespace
{
bool EqualsNoCase(std::string_view text, std::string_view other)
{
    // Without this, the loop could read past a shorter `other`, and "FAT" would match "FAT32".
    if (text.size() != other.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (UpperAscii(text[i]) != UpperAscii(other[i]))
            return false;
    return true;
}
} // namespace

uint64_t LargestFileOn(const std::string& name)
{
    // exFAT, NTFS and ReFS keep 64-bit sizes; only these names keep 32.
    for (const char* fat : {"FAT", "FAT12", "FAT16", "FAT32"})
        if (EqualsNoCase(name, fat))
            return VOLUME_FAT_FILE_LIMIT;
    return VOLUME_NO_FILE_LIMIT;
}

const cVersionEntry* FirstEntryLargerThan(const cVersionList& list, uint64_t largest)
{
    // Strictly larger: under the FAT limit 4294967295 bytes pass and 4294967296 is returned.
    for (const cVersionEntry& entry : list)
        if (entry.size > largest)
            return &entry;
    return nullptr;
}
