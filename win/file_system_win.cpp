// Windows forms of the file-system seam. The existence check is the C runtime's _waccess, so
// that "missing" means exactly its ENOENT (no file, no directory, no path to it); the rest
// are the wide Win32 calls; a directory is read with FindFirstFileExW and FindNextFileW. Paths
// reach them through WideLocalPath, whatever the ANSI code page.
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

bool ReadDirectoryNames(const std::string& path, std::vector<std::string>& names)
{
    const std::wstring pattern = WideLocalPath(path.empty() ? std::string("*") : path + "\\*");
    WIN32_FIND_DATAW found{};
    // Basic information only, read in large batches: the names are all the plan asks for.
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    do
    {
        std::string name;
        bool bytes = true;
        for (const wchar_t* c = found.cFileName; *c != L'\0' && bytes; ++c)
        {
            bytes = *c <= 0xFF;
            name += static_cast<char>(*c);
        }
        if (bytes && name != "." && name != "..")
            names.push_back(std::move(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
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
