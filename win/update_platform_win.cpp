// Windows forms of the update task's and the self-replacement's platform steps: the narrow
// path, file and process calls.
#include "update/update_platform.h"

#include "product/installation_names.h"
#include "product/wide_local_path.h"
#include "win/file.h"
#include "win/handle.h"

#include <windows.h>

#include <memory>
#include <new>
#include <vector>

namespace
{
constexpr DWORD PLATFORM_COPY_BUFFER_SIZE = 4 * 1024 * 1024;
} // namespace

std::string FullPathOf(const std::string& relative)
{
    std::vector<char> buffer(MAX_PATH + 1, '\0');
    DWORD length = GetFullPathNameA(relative.c_str(), static_cast<DWORD>(buffer.size()),
                                    buffer.data(), nullptr);
    if (length >= buffer.size())
    {
        buffer.assign(length + 1, '\0');
        length = GetFullPathNameA(relative.c_str(), static_cast<DWORD>(buffer.size()),
                                  buffer.data(), nullptr);
    }
    if (length == 0 || length >= buffer.size())
        return relative;
    return std::string(buffer.data(), length);
}

std::string CurrentVolumeFileSystem()
{
    std::vector<wchar_t> directory(32768, L'\0');
    const DWORD length =
        GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    if (length == 0 || length >= directory.size())
        return {};
    // The volume's root: a folder mounted from another volume answers for that one.
    std::vector<wchar_t> root(directory.size(), L'\0');
    if (!GetVolumePathNameW(directory.data(), root.data(), static_cast<DWORD>(root.size())))
        return {};
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, nullptr, name,
                               MAX_PATH + 1))
        return {};
    // The names of file systems are ASCII; anything else matches no name with a limit.
    std::string text;
    for (const wchar_t* c = name; *c != L'\0'; ++c)
        text += *c < 0x80 ? static_cast<char>(*c) : '?';
    return text;
}

bool RunCommandLine(const std::string& commandLine)
{
    // CreateProcessA may write into the command line, so it gets a copy of its own.
    std::vector<char> text(commandLine.begin(), commandLine.end());
    text.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    // Nobody waits for the started program: both handles are closed at once.
    cHandle thread(process.hThread);
    cHandle started(process.hProcess);
    return true;
}

bool IsSameFile(const std::string& first, const std::string& second)
{
    if (first == second)
        return true;
    BY_HANDLE_FILE_INFORMATION info[2] = {};
    const std::string* paths[2] = {&first, &second};
    for (int i = 0; i < 2; ++i)
    {
        const cHandle file(CreateFileA(paths[i]->c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsOpen() || !GetFileInformationByHandle(file.Get(), &info[i]))
            return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool OwnProgramPath(std::string& path)
{
    std::vector<char> own(MAX_PATH + 1, '\0');
    const DWORD length = GetModuleFileNameA(nullptr, own.data(), static_cast<DWORD>(own.size()));
    // A path as long as the buffer was cut short.
    if (length == 0 || length >= own.size())
        return false;
    path.assign(own.data(), length);
    return true;
}

bool RunsAsLauncherDownload()
{
    std::string own;
    return OwnProgramPath(own) && IsSameFile(own, INSTALL_LAUNCHER_DOWNLOAD_NAME);
}

bool CopyFileFlushed(const std::string& source, const std::string& target)
{
    cFile in;
    if (!in.Open(source.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING))
        return false;
    cFile out;
    if (!out.Open(target.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS))
        return false;
    return CopyFlushed(in, out, PLATFORM_COPY_BUFFER_SIZE) && out.Close();
}

void PauseMilliseconds(uint32_t milliseconds)
{
    Sleep(milliseconds);
}

void RemoveFile(const char* name)
{
    DeleteFileA(name);
}

void RemoveEmptyFolder(const char* name)
{
    RemoveDirectoryA(name);
}

bool RemoveInstalledFile(const std::string& path)
{
    const std::wstring wide = WideLocalPath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !DeleteFileW(wide.c_str()))
        return false;
    // RemoveDirectoryW removes only an empty folder: the first that holds anything ends it.
    for (size_t slash = wide.find_last_of(L'/'); slash != std::wstring::npos && slash > 0;
         slash = wide.find_last_of(L'/', slash - 1))
        if (!RemoveDirectoryW(wide.substr(0, slash).c_str()))
            break;
    return true;
}

bool ReadInstalledFile(const std::string& path,
                       const std::function<bool(const char* data, size_t size)>& consume)
{
    cFile file;
    if (!file.Open(WideLocalPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING))
        return false;
    // Large reads: under Wine each ReadFile costs about the same whatever its size.
    const DWORD bufferSize = 1024 * 1024;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    if (!buffer)
        return false;
    for (;;)
    {
        DWORD read = 0;
        if (!file.Read(buffer.get(), bufferSize, read))
            return false;
        if (read == 0)
            return true;
        if (!consume(buffer.get(), read))
            return false;
    }
}
