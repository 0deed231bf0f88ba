// Windows forms of the update task's platform steps: the registry's installation directory,
// the narrow path and process calls, and the end of the process.
#include "update/update_platform.h"

#include "app/registry_settings.h"
#include "update/installation_names.h"
#include "win/handle.h"

#include <windows.h>

#include <vector>

bool EnterInstallDirectory(std::string& installPath)
{
    if (!GetInstallPath(installPath))
        return false;
    // The relative names used by the other functions here resolve against this directory, so this
    // step has to succeed before they can mean the installation's files.
    return SetCurrentDirectoryA(installPath.c_str()) != FALSE;
}

std::string FullPathOf(const std::string& relative)
{
    std::vector<char> buffer(MAX_PATH + 1, '\0');
    DWORD length = GetFullPathNameA(relative.c_str(), static_cast<DWORD>(buffer.size()),
                                    buffer.data(), nullptr);
    // When the buffer is too small the call returns the size it needs, terminator included; when
    // the path fits, its length without the terminator. A path of 300 characters first returns 301
    // against 261 bytes, and the second call, with 302, returns 300.
    if (length >= buffer.size())
    {
        buffer.assign(length + 1, '\0');
        length = GetFullPathNameA(relative.c_str(), static_cast<DWORD>(buffer.size()),
                                  buffer.data(), nullptr);
    }
    // Zero is a failure. A length that still does not fit means that the path grew between the
    // calls, and the buffer then holds no usable text.
    if (length == 0 || length >= buffer.size())
        return relative;
    return std::string(buffer.data(), length);
}

bool RunCommandLine(const std::string& commandLine)
{
    // CreateProcessA may write into the command line, so it gets a copy of its own.
    std::vector<char> text(commandLine.begin(), commandLine.end());
    // The copied range leaves out the string's terminator, which CreateProcessA needs.
    text.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    // Nobody waits for the started program: both handles are closed at once.
    cHandle thread(process.hThread);
    // Closing a process handle does not end the process; without these two owners the handles
    // would stay open until the launcher exits.
    cHandle started(process.hProcess);
    return true;
}

void EndLauncherProcess()
{
    // Does not unwind the stack, so destructors of the callers' local objects do not run: whatever
    // must be flushed or closed has to be done before.
    ExitProcess(0);
}

bool IsSameFile(const std::string& first, const std::string& second)
{
    if (first == second)
        return true;
    BY_HANDLE_FILE_INFORMATION info[2] = {};
    const std::string* paths[2] = {&first, &second};
    for (int i = 0; i < 2; ++i)
    {
        // Access 0 asks for the file's attributes only, and full sharing lets the open succeed
        // while others have the file open, as with a running program.
        const cHandle file(CreateFileA(paths[i]->c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsOpen() || !GetFileInformationByHandle(file.Get(), &info[i]))
            return false;
    }
    // A file index is unique only within its volume, so the serial number is compared too; the
    // index itself comes in two 32-bit halves.
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool RunsAsLauncherDownload()
{
    std::vector<char> own(MAX_PATH + 1, '\0');
    const DWORD length = GetModuleFileNameA(nullptr, own.data(), static_cast<DWORD>(own.size()));
    // A path too long for the buffer is cut and the buffer's size returned, so a length equal to
    // the size is refused rather than compared as a cut path.
    if (length == 0 || length >= own.size())
        return false;
    return IsSameFile(std::string(own.data(), length), INSTALL_LAUNCHER_DOWNLOAD_NAME);
}

void RemoveFile(const char* name)
{
    DeleteFileA(name);
}
