// The part file seam: the file calls of a download, on the part that receives its body, the
// old copy a block patch reads, the small record beside a part, and the target the whole part
// replaces. win/part_file_win.cpp holds the Windows forms, posix/part_file_posix.cpp the
// native ones used by the host builds and their tests.
//
// Paths are byte strings relative to the current directory (the installation directory while
// the update runs), as the download request gives them: on Windows each byte becomes the
// Latin-1 character of its value (product/wide_local_path.h), whatever the ANSI code page;
// elsewhere the bytes are passed on unchanged. Offsets and sizes are 64-bit throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One open file. Positioned reads and writes, which leave no file pointer to share: several
// threads may use one file at once (a block patch's scanners, fetchers and hashers). Closed
// by the destructor; Close where the result of closing matters.
class cPartFile
{
public:
    virtual ~cPartFile() = default;

    // False unless all `size` bytes were read.
    virtual bool ReadAt(uint64_t offset, void* buffer, size_t size) = 0;
    // False unless all `size` bytes were written.
    virtual bool WriteAt(uint64_t offset, const void* data, size_t size) = 0;
    // All `size` bytes after the last ones written or kept (CutAt), for a body stored in order
    // by one thread. Kept apart from WriteAt: under Wine a write that names its offset took
    // some 8 % off the rate of the 1 GiB download against one that does not.
    virtual bool Append(const void* data, size_t size) = 0;
    virtual bool Size(uint64_t& size) = 0;
    // Ends the file after `size` bytes; the next Append goes there.
    virtual bool CutAt(uint64_t size) = 0;
    // The written bytes on the disk, so that a later move cannot reach the disk first.
    virtual bool Flush() = 0;
    virtual bool Close() = 0;
};

// How a part is opened. Other processes may read, write and delete it meanwhile, as they
// could the target.
enum class ePartOpen
{
    CREATE_FOR_WRITING,      // new and empty, an earlier file of the name replaced
    EXISTING_FOR_WRITING,    // one that exists
    EXISTING_FOR_READING,    // one that exists, read only
    CREATE_FOR_READ_WRITE,   // new and empty, for a block patch
    EXISTING_FOR_READ_WRITE, // one that exists, for a block patch
    OLD_COPY,                // an installed file, read only; others may read or delete it
};

// Null when the file could not be opened.
std::unique_ptr<cPartFile> OpenPartFile(const std::string& path, ePartOpen how);

// What a target's path names now.
enum class eTargetState
{
    ABSENT,        // nothing
    REPLACEABLE,   // a file a part may be moved over
    UNREPLACEABLE, // a folder, or a read-only file: the move over it would fail on Windows
};
eTargetState TargetStateOf(const std::string& path);

// The checks just before a part is moved over its target: whether the path names the listed
// file and no other one that the volume answers to under a short (8.3) name (a path that does
// not exist, from some segment on, is its own), and what it names.
struct cTargetLook
{
    bool ownPath = true;
    eTargetState state = eTargetState::ABSENT;
};
cTargetLook LookAtTarget(const std::string& path);

// Moves the whole part over its target in one step, the target's old content or absence
// given up only with it, through to the disk.
enum class eReplace
{
    REPLACED,
    NO_FOLDER,    // the target's folder does not exist
    OTHER_VOLUME, // the part lies on another volume than the target's folder
    FAILED,       // anything else: both files stay as they were
};
eReplace ReplaceTarget(const std::string& part, const std::string& target);

// False when nothing was removed (also when nothing was there).
bool RemoveFile(const std::string& path);
// Creates the one folder `path`; false when it was not created (also when it exists).
bool MakeFolder(const std::string& path);
// Something exists at `path`.
bool PathExists(const std::string& path);
// The size of the file at `path`; false when there is none (or a folder).
bool FileSizeOf(const std::string& path, uint64_t& size);
// The whole of a small file (a part's record), or false when it cannot be read or is larger
// than `limit`; `text` is unchanged then.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& text);
// Makes `path` hold exactly `text`, created or truncated first. False when a step failed.
bool WriteSmallFile(const std::string& path, const std::string& text);
// The separator of a folder and a name in a local path ('\\' on Windows).
char LocalPathSeparator();
