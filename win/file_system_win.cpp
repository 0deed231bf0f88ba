// Windows forms of the file-system seam. The existence check is the C runtime's _waccess, so
// that "missing" means exactly its ENOENT (no file, no directory, no path to it); the rest
// are the wide Win32 calls. Paths reach them through WideLocalPath, whatever the ANSI code
// page.
#include "update/file_system.h"

#include "product/wide_local_path.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <io.h>

int CheckPathAccess(const char* path)
{
    if (_waccess(WideLocalPath(path).c_str(), 0) == 0)
        return 0;
    return errno;
}

bool MakeDirectory(const char* path)
{
    return CreateDirectoryW(WideLocalPath(path).c_str(), nullptr) != FALSE;
}

bool FlushFileToDisk(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
    // _commit is FlushFileBuffers on the stream's handle.
    return _commit(_fileno(file)) == 0;
}

bool ReplaceFileWith(const char* source, const char* target)
{
    // WRITE_THROUGH: the call returns only once the rename itself is on the disk.
    return MoveFileExW(WideLocalPath(source).c_str(), WideLocalPath(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}
