// The start-up sequence, from the first instruction to the hand-over to the launcher dialog.
// Also the second half of the launcher's self-replacement: a new launcher, downloaded as
// "Launcher.exe.tmp" and started with "/pause", copies itself over "Launcher.exe".
#include "app/startup.h"

#include "app/message_catalogue.h"
#include "app/registry_settings.h"
#include "ui/updater.h"
#include "update/installation_names.h"
#include "win/file.h"

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr DWORD STARTUP_COPY_BUFFER_SIZE = 4 * 1024 * 1024;
constexpr DWORD STARTUP_OWN_PATH_BUFFER_SIZE = 260;
// Long enough for the process that started this one to have ended and let go of its file.
constexpr DWORD STARTUP_REPLACEMENT_DELAY_MS = 1000;

void ShowStartupBox(int32_t textOffset)
{
    MessageBoxW(nullptr, GetMessageText(LanguageBase + textOffset),
                GetMessageText(LanguageBase + MSG_TITLE), MB_OK);
}

void CompleteLauncherReplacement()
{
    Sleep(STARTUP_REPLACEMENT_DELAY_MS);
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
    cFile in;
    if (!in.Open(source.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING))
        return false;
    cFile out;
    if (!out.Open(target.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS))
        return false;
    std::unique_ptr<char[]> buffer(new char[STARTUP_COPY_BUFFER_SIZE]);
    for (;;)
    {
        DWORD read = 0;
        if (!in.Read(buffer.get(), STARTUP_COPY_BUFFER_SIZE, read))
            return false;
        if (read == 0)
            return true;
        // A target cut short is not a copy; say so rather than report success.
        if (!out.WriteAll(buffer.get(), read))
            return false;
    }
}

unsigned GetOwnModulePath(std::string& out)
{
    char buffer[STARTUP_OWN_PATH_BUFFER_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    const DWORD count = GetModuleFileNameA(nullptr, buffer, STARTUP_OWN_PATH_BUFFER_SIZE);
    if (count == 0)
    {
        return 0;
    }
    out.assign(buffer, strnlen(buffer, STARTUP_OWN_PATH_BUFFER_SIZE));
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
