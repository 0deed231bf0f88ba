// Windows forms of the update task's platform steps: the registry's installation directory,
// the narrow path and process calls, and the end of the process.
#include "update/update_platform.h"

#include "app/registry_settings.h"
#include "win/handle.h"

#include <windows.h>

#include <vector>

bool EnterInstallDirectory(std::string& installPath)
{
    if (!GetInstallPath(installPath))
        return false;
    return SetCurrentDirectoryA(installPath.c_str()) != FALSE;
}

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

void EndLauncherProcess()
{
    ExitProcess(0);
}
