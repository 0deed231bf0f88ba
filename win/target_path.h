// The checks of a download's target path just before its part is moved over it: that the path
// names the listed file and no other one that the volume answers to under a short name, and
// that what it names can be replaced. Used by the part file seam (part_file_win.cpp) and by
// the benchmark of its file steps. Paths are wide, relative or absolute; any thread.
#pragma once

#include <windows.h>

#include <string>

// True when every segment of `path` that exists is the file or folder of that very name, not
// another one that the volume answers to under a short (8.3) name: a search gives the long
// name of what it found, which is then the segment itself, letter case aside. A path that
// does not exist (from some segment on) is its own. `attributes` becomes those of what the
// whole path names, or INVALID_FILE_ATTRIBUTES when nothing does.
bool PathIsItsOwn(const std::wstring& path, DWORD& attributes);

// A target that cannot be replaced: the move over it would fail on Windows, and Wine replaces
// a read-only file where Windows does not. INVALID_FILE_ATTRIBUTES (nothing there) can be.
bool IsUnreplaceable(DWORD attributes);
