// What the plan learnt of each installation folder the last time it read it: the folder's
// change stamp just before the read and which of the listed names asked about were there.
// Kept in "version_list.txt.folders" so that a start with nothing to fetch need not read
// every folder again: a folder whose stamp is still the recorded one has had no entry added,
// removed or renamed since, so the same names asked again are still there. Portable; the
// stamps come from update/file_system.h.
//
// The file is a cache and is trusted for nothing else: a line that does not read exactly
// as written, or a file that is missing, only means the folder is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// One folder's line: its stamp before the read, and the sum of the name hashes
// (FolderNameHash) of the names that were asked about and found.
struct cFolderSeen
{
    uint64_t stamp = 0;
    uint64_t namesFound = 0;

    bool operator==(const cFolderSeen& other) const
    {
        return stamp == other.stamp && namesFound == other.namesFound;
    }
};

// The hash of one folded file name (the name alone, without its folder). Summed over a
// folder's names, so the order in which they are asked does not matter.
uint64_t FolderNameHash(std::string_view foldedName);

class cFolderRecord
{
public:
    // Reads `fileName`; what it holds is replaced. A file that cannot be read, or a line that
    // breaks the format, leaves the record empty: every folder is read then.
    void Read(const char* fileName);
    // Writes the record beside `fileName` and moves it over it (the list's way of writing,
    // flushed before the move). False when that failed; the file then stays as it was.
    bool Write(const char* fileName) const;

    // The file's text, as Read and Write take and make it: ReadText replaces what the record
    // holds and, like Read, leaves it empty (and answers false) for a text that breaks the
    // format. A folder whose name holds a line end is left out of Text.
    bool ReadText(std::string_view text);
    std::string Text() const;

    // The line of `folder` (a folder path relative to the installation, "" for the
    // installation itself), or nullptr.
    const cFolderSeen* Find(const std::string& folder) const;
    void Set(const std::string& folder, const cFolderSeen& seen) { m_folders[folder] = seen; }

    bool operator==(const cFolderRecord& other) const { return m_folders == other.m_folders; }
    bool operator!=(const cFolderRecord& other) const { return !(*this == other); }

private:
    std::unordered_map<std::string, cFolderSeen> m_folders;
};
