// The largest file a volume can hold, by the name of its file system. The FAT family keeps a
// file's size in 32 bits, so a FAT32 volume (common on external drives) holds no file of 4 GiB
// or more: a download of one would fail at 4 GiB, after gigabytes. The update tells this
// before it fetches or creates anything. Portable: the platform names the file system
// (CurrentVolumeFileSystem, update_platform.h), the decision is here.
#pragma once

#include "update/version_list.h"

#include <cstdint>
#include <string>

// The largest file of the FAT family: a 32-bit size.
constexpr uint64_t VOLUME_FAT_FILE_LIMIT = 0xFFFFFFFFull;
// A volume whose file system sets no limit of its own that a listed size could reach.
constexpr uint64_t VOLUME_NO_FILE_LIMIT = UINT64_MAX;

// The largest file a volume of the file system `name` holds, as the system names it ("FAT",
// "FAT12", "FAT16", "FAT32" in any letter case give VOLUME_FAT_FILE_LIMIT); any other name, the
// empty one of a volume that could not be asked included, gives VOLUME_NO_FILE_LIMIT.
uint64_t LargestFileOn(const std::string& name);

// The first entry of `list` larger than `largest`; nullptr when every entry fits.
const cVersionEntry* FirstEntryLargerThan(const cVersionList& list, uint64_t largest);
