// Windows forms of the file-system seam. The existence check is the C runtime's _waccess, so
// that "missing" means exactly its ENOENT (no file, no directory, no path to it); the rest
// are the wide Win32 calls; a directory is read with NtQueryDirectoryFile, names only. Paths
// reach them through WideLocalPath, whatever the ANSI code page.
#include "update/file_system.h"

#include "product/wide_local_path.h"
#include "win/handle.h"

#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstdio>
#include <io.h>
#include <string>
#include <vector>

namespace
{
// How often, and how far apart, a move over a target held open by a reader is tried.
constexpr int FILE_SYSTEM_MOVE_ATTEMPTS = 20;
constexpr DWORD FILE_SYSTEM_MOVE_RETRY_MS = 25;

// A directory is read with the native call that returns names alone. FindFirstFileExW asks
// for each entry's attributes and times as well, even at FindExInfoBasic: Wine then looks
// every entry up (a stat and its DOS attributes), which made reading 100 folders of 1,000
// files take 0.84 s, where the names alone take a fraction of that. Windows documents the
// call for drivers; ntdll exports it to every process, so it is looked up there.
constexpr ULONG DIRECTORY_READ_BYTES = 64 * 1024;
constexpr NTSTATUS STATUS_NO_MORE_FILES_VALUE = static_cast<NTSTATUS>(0x80000006L);

using NtQueryDirectoryFileCall = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                                  PIO_STATUS_BLOCK, PVOID, ULONG,
                                                  FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING,
                                                  BOOLEAN);

NtQueryDirectoryFileCall QueryDirectoryCall()
{
    static const NtQueryDirectoryFileCall call =
        reinterpret_cast<NtQueryDirectoryFileCall>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryDirectoryFile")));
    return call;
}
} // namespace

int CheckPathAccess(const char* path)
{
    if (_waccess(WideLocalPath(path).c_str(), 0) == 0)
        return 0;
    return errno;
}

bool ReadDirectoryNames(const std::string& path, std::vector<std::string>& names)
{
    const NtQueryDirectoryFileCall query = QueryDirectoryCall();
    if (query == nullptr)
        return false;
    const cHandle directory(
        CreateFileW(WideLocalPath(path.empty() ? std::string(".") : path).c_str(),
                    FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directory.IsOpen())
        return false;
    // ULONG-aligned, as the entries inside it are.
    std::vector<ULONG> buffer(DIRECTORY_READ_BYTES / sizeof(ULONG));
    for (BOOLEAN restart = TRUE;; restart = FALSE)
    {
        IO_STATUS_BLOCK status{};
        const NTSTATUS read =
            query(directory.Get(), nullptr, nullptr, nullptr, &status, buffer.data(),
                  DIRECTORY_READ_BYTES, FileNamesInformation, FALSE, nullptr, restart);
        if (read == STATUS_NO_MORE_FILES_VALUE)
            return true;
        // A handle that names a file, not a directory, is refused here.
        if (read < 0)
            return false;
        const char* entry = reinterpret_cast<const char*>(buffer.data());
        for (;;)
        {
            const auto* info = reinterpret_cast<const FILE_NAMES_INFORMATION*>(entry);
            const size_t units = info->FileNameLength / sizeof(WCHAR);
            std::string name;
            name.reserve(units);
            bool bytes = true;
            for (size_t i = 0; i < units && bytes; ++i)
            {
                bytes = info->FileName[i] <= 0xFF;
                name += static_cast<char>(info->FileName[i]);
            }
            if (bytes && name != "." && name != "..")
                names.push_back(std::move(name));
            if (info->NextEntryOffset == 0)
                break;
            entry += info->NextEntryOffset;
        }
    }
}

namespace
{
// The volume of the current directory (the installation while the plan runs), asked once:
// its serial when its directories' times can be trusted, else nothing.
struct cStampedVolume
{
    bool trusted = false;
    DWORD serial = 0;
};

cStampedVolume InspectCurrentVolume()
{
    cStampedVolume volume;
    // A share's directory times are cached by the client; removable media are mostly FAT.
    if (GetDriveTypeW(nullptr) != DRIVE_FIXED)
        return volume;
    const cHandle current(CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    wchar_t system[MAX_PATH + 1] = {};
    if (!current.IsOpen() || !GetFileInformationByHandle(current.Get(), &info) ||
        !GetVolumeInformationByHandleW(current.Get(), nullptr, 0, nullptr, nullptr, nullptr, system,
                                       MAX_PATH + 1))
        return volume;
    // FAT and exFAT leave a directory's time alone when its entries change.
    volume.trusted = lstrcmpiW(system, L"NTFS") == 0 || lstrcmpiW(system, L"ReFS") == 0;
    volume.serial = info.dwVolumeSerialNumber;
    return volume;
}
} // namespace

bool ReadFolderStamp(const std::string& path, uint64_t& stamp, bool& settled)
{
    static const cStampedVolume volume = InspectCurrentVolume();
    if (!volume.trusted)
        return false;
    // Opened, not asked by name, so that a folder that is a link elsewhere is judged by the
    // volume it leads to.
    const cHandle folder(CreateFileW(WideLocalPath(path.empty() ? std::string(".") : path).c_str(),
                                     FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder.IsOpen() || !GetFileInformationByHandle(folder.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        info.dwVolumeSerialNumber != volume.serial)
        return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time)
    { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
    // FILETIME counts 100 ns.
    const uint64_t changed = ticks(info.ftLastWriteTime);
    stamp = changed;
    settled = ticks(now) >= changed + static_cast<uint64_t>(FOLDER_SETTLED_MS) * 10000;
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
