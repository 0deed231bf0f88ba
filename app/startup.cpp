// The start-up sequence, from the first instruction to the hand-over to the launcher dialog.
// Also the second half of the launcher's self-replacement: a new launcher, downloaded as
// "Launcher.exe.tmp" and started with "/pause", copies itself over "Launcher.exe".
#include "app/startup.h"

#include "app/message_catalogue.h"
#include "app/registry_settings.h"
#include "ui/updater.h"
#include "update/installation_names.h"

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr DWORD kCopyBufferSize = 4 * 1024 * 1024;
constexpr DWORD kOwnPathBufferSize = 260;
// Long enough for the process that started this one to have ended and let go of its file.
constexpr DWORD kReplacementDelayMs = 1000;

// Owns one file handle for the length of a copy.
class cFileHandle
{
public:
    explicit cFileHandle(HANDLE handle) : m_handle(handle) {}
    ~cFileHandle()
    {
        if (IsOpen())
        {
            CloseHandle(m_handle);
        }
    }
    cFileHandle(const cFileHandle&) = delete;
    cFileHandle& operator=(const cFileHandle&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

void ShowStartupBox(int32_t textOffset)
{
    MessageBoxW(nullptr, GetMessageText(LanguageBase + textOffset),
                GetMessageText(LanguageBase + MSG_TITLE), MB_OK);
}

void CompleteLauncherReplacement()
{
    Sleep(kReplacementDelayMs);
    ShowStartupBox(MSG_NEW_LAUNCHER);

    std::string installPath;
    if (!GetInstallPath(installPath))
    {
        return;
    }
    const std::string target = installPath + "\\" + INSTALL_LAUNCHER_NAME;
    std::string ownPath;
    if (GetOwnModulePath(ownPath) == 0)
    {
        return;
    }
    // Compared as texts on purpose: the same file spelled differently is attempted, and the
    // copy onto the running program then fails to open its target and changes nothing.
    if (target != ownPath)
    {
        CopyWholeFile(ownPath, target);
    }
}

} // namespace

bool CopyWholeFile(const std::string& source, const std::string& target)
{
    cFileHandle in(CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in.IsOpen())
    {
        return false;
    }
    cFileHandle out(
        CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!out.IsOpen())
    {
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
    for (;;)
    {
        DWORD read = 0;
        if (!ReadFile(in.Get(), buffer.get(), kCopyBufferSize, &read, nullptr))
        {
            return false;
        }
        if (read == 0)
        {
            break;
        }
        DWORD written = 0;
        if (!WriteFile(out.Get(), buffer.get(), read, &written, nullptr) || written != read)
        {
            // A target cut short is not a copy; say so rather than report success.
            return false;
        }
    }
    return true;
}

unsigned GetOwnModulePath(std::string& out)
{
    char buffer[kOwnPathBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    const DWORD count = GetModuleFileNameA(nullptr, buffer, kOwnPathBufferSize);
    if (count == 0)
    {
        return 0;
    }
    out.assign(buffer, strnlen(buffer, kOwnPathBufferSize));
    return count;
}

bool IsReplacementCommandLine(const wchar_t* commandLineText)
{
    if (commandLineText == nullptr)
        return false;
    // The switch is ASCII: each of its bytes is the UTF-16 code unit of the same value.
    const char* expected = INSTALL_RESTART_SWITCH;
    for (; *expected != '\0'; ++expected, ++commandLineText)
        if (*commandLineText != static_cast<wchar_t>(*expected))
            return false;
    return *commandLineText == L'\0';
}

int RunStartupSequence(const wchar_t* commandLineText)
{
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&controls);

    SelectLanguage();

    std::string installPath;
    if (!GetInstallPath(installPath))
    {
        ShowStartupBox(MSG_INSTALL_ERROR);
        return 0;
    }

    if (IsReplacementCommandLine(commandLineText))
    {
        CompleteLauncherReplacement();
    }
    else
    {
        DeleteFileA((installPath + "\\" + INSTALL_LAUNCHER_DOWNLOAD_NAME).c_str());
    }

    RunLauncherDialog();
    return 0;
}
