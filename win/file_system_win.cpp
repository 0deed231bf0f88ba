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
#include <string>

namespace
{
// How often, and how far apart, a move over a target held open by a reader is tried.
constexpr int FILE_SYSTEM_MOVE_ATTEMPTS = 20;
constexpr DWORD FILE_SYSTEM_MOVE_RETRY_MS = 25;
} // namespace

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
    const std::wstring from = WideLocalPath(source);
    const std::wstring to = WideLocalPath(target);
    // A reader that has the target open without delete sharing (a virus scanner, an indexer,
    // a tool the player runs) makes the move fail for as long as it holds the file, which is
    // rarely more than a moment: the move is tried again for a short while before it fails.
    for (int attempt = 0;; ++attempt)
    {
        // WRITE_THROUGH: the call returns only once the rename itself is on the disk.
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE)
            return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            attempt + 1 >= FILE_SYSTEM_MOVE_ATTEMPTS)
            return false;
        Sleep(FILE_SYSTEM_MOVE_RETRY_MS);
    }
}
