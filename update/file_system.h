// The few file-system calls that the version list and the download plan make, behind one
// small header so that everything above them stays portable. file_system_win.cpp holds the
// Windows forms (the C runtime's _waccess, CreateDirectoryW, MoveFileExW), file_system_posix.cpp
// the native ones used by the sanitizer, fuzz and benchmark builds. Paths are byte strings
// relative to the current directory (the installation directory while the update runs): on
// Windows each byte becomes the Latin-1 character of its value (product/wide_local_path.h),
// whatever the ANSI code page; elsewhere the bytes are passed on unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// 0 when something exists at `path` (a file or a directory), else the errno that the C
// runtime's access check left. Callers decide what counts as missing: the plan treats only
// ENOENT so, directory creation treats any failure so.
int CheckPathAccess(const char* path);

// The names of the entries of the directory `path` (empty for the current directory), "."
// and ".." left out, appended to `names`. On Windows each name is given as bytes the way
// WideLocalPath reads them (one byte per UTF-16 unit); a name holding a unit above 0xFF is
// left out, since no local path can name it. False when the directory cannot be read (it is
// missing, or a file).
bool ReadDirectoryNames(const std::string& path, std::vector<std::string>& names);

// How old a folder's last change must be before its stamp is recorded: a change made after the
// record then always gives another stamp, however coarse the system's clock or the file
// system's times.
constexpr uint32_t FOLDER_SETTLED_MS = 2000;

// The change stamp of the directory `path` ("" for the current directory): its last-write
// time, which the file system moves on whenever an entry is added, removed or renamed in it.
// True only where that holds: a directory on the current directory's volume, which must be a
// fixed local one whose file system keeps directory times (NTFS, ReFS; a FAT volume or a
// network share is never trusted). `settled` tells whether the last change is at least
// FOLDER_SETTLED_MS old by the system's clock. Both are unchanged when it answers false.
bool ReadFolderStamp(const std::string& path, uint64_t& stamp, bool& settled);

// Creates the one directory `path` with default security. False when it was not created,
// including when something already exists there.
bool MakeDirectory(const char* path);

// Pushes what was written to `file` through the C runtime's buffer and the system's cache,
// so that a later rename cannot reach the disk before the data it names.
bool FlushFileToDisk(std::FILE* file);

// Moves `source` over `target` in one step, replacing `target` when it exists. A target that a
// reader holds open for a moment is waited for briefly. On failure both files stay as they were.
bool ReplaceFileWith(const char* source, const char* target);
