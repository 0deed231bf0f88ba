// Which volumes can hold which listed files, by the name the system gives the file system.
#include "update/volume_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The file system's name is matched whole and without regard to case: "fat32" gets the limit,
// while "exFAT" and "FAT32 " with a trailing blank do not.
TEST(VolumeLimits, OnlyTheFatFamilyStopsAt4GiB)
{
    const struct
    {
        const char* name;
        uint64_t largest;
    } cases[] = {
        {"FAT32", VOLUME_FAT_FILE_LIMIT}, {"fat32", VOLUME_FAT_FILE_LIMIT},
        {"FAT", VOLUME_FAT_FILE_LIMIT},   {"FAT16", VOLUME_FAT_FILE_LIMIT},
        {"FAT12", VOLUME_FAT_FILE_LIMIT}, {"exFAT", VOLUME_NO_FILE_LIMIT},
        {"NTFS", VOLUME_NO_FILE_LIMIT},   {"ReFS", VOLUME_NO_FILE_LIMIT},
        {"FAT32 ", VOLUME_NO_FILE_LIMIT}, {"", VOLUME_NO_FILE_LIMIT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LargestFileOn(c.name), c.largest) << '"' << c.name << '"';
}

TEST(VolumeLimits, FindsTheFirstListedFileTooLarge)
{
    // The sizes sit on the edges: 2^32 - 1, one byte more, and 2^63 - 1. Cut to 32 bits, b.pak
    // would become 0 and fit anywhere.
    const cVersionList list = {
        {"a.pak", "1", 4294967295u},
        {"b.pak", "1", 4294967296u},
        {"c.pak", "1", 9223372036854775807u},
    };
    // Only a strictly larger file counts: 4294967296 lets b.pak pass and stops at c.pak. At
    // 2147483647 all three are too large, and list order picks a.pak.
    const struct
    {
        uint64_t largest;
        const char* first; // nullptr: every file fits
    } cases[] = {
        {VOLUME_FAT_FILE_LIMIT, "b.pak"},
        {VOLUME_NO_FILE_LIMIT, nullptr},
        {4294967296u, "c.pak"},
        {2147483647u, "a.pak"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.largest);
        const cVersionEntry* found = FirstEntryLargerThan(list, c.largest);
        if (c.first == nullptr)
            EXPECT_EQ(found, nullptr);
        else
        {
            // Must end the test on null, since the next line reads through the pointer.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->name, c.first);
        }
    }
    EXPECT_EQ(FirstEntryLargerThan({}, 0), nullptr);
}

} // namespace
