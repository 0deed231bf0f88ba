// The version list: one line per file the update server can deliver ("name version size").
// The same text format serves the server's list and the local "version_list.txt".
// Portable: no Windows calls here, so the reader and writer also build and test natively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cVersionEntry
{
    std::string name;    // as listed: relative path with "/" separators and percent tokens
    std::string version; // opaque tag, compared byte for byte
    uint64_t size = 0;   // bytes, at most VERSION_LIST_SIZE_LIMIT
};

// The largest size a list line gives: a size that fits 32 bits keeps the form of the first
// launchers ("%d", so 2^31 and more come out negative), a larger one is its plain decimal.
constexpr uint64_t VERSION_LIST_SIZE_LIMIT = 0x7FFFFFFFFFFFFFFFull;
// The sizes the first form can carry; a launcher that reads only that form skips a line with
// a larger size (docs/version-list.md).
constexpr uint64_t VERSION_LIST_32_BIT_LIMIT = 0xFFFFFFFFull;

// Ordered as appended; duplicates allowed; searched linearly by FindVersionEntry.
using cVersionList = std::vector<cVersionEntry>;

// First entry of `list`, counted from the front, whose name equals `name` byte for byte;
// nullptr when there is none. The result points into the list.
cVersionEntry* FindVersionEntry(cVersionList& list, const std::string& name);
const cVersionEntry* FindVersionEntry(const cVersionList& list, const std::string& name);

// Appends one entry per well-formed line of [begin, end) to `list`. The text ends at `end`
// or at the first NUL byte, whichever comes first; nothing at or past `end` is read.
void ParseVersionList(const char* begin, const char* end, cVersionList& list);

// Appends the entries of the whole file `fileName`, read in text mode (on Windows CR LF
// arrives as LF, so fewer bytes than the file's length may arrive). `list` stays as it was
// when the file cannot be opened.
void ReadVersionListFile(const char* fileName, cVersionList& list);

// The exact bytes WriteVersionList puts on disk: "%s %s %d\n" per entry whose size fits 32
// bits, "%s %s %llu\n" for a larger one.
std::string FormatVersionList(const cVersionList& list);

// Rewrites `fileName` with the list. The new text is written beside the file and moved over
// it in one step, so a crash leaves the old list or the new one, never a cut one. False when
// the file could not be replaced; the old file then stays as it was.
bool WriteVersionList(const char* fileName, const cVersionList& list);
// The same with the text already formatted; false when the file could not be replaced.
bool WriteVersionListText(const char* fileName, const std::string& text);
