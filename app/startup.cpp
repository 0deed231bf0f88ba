// The start-up sequence, from the first instruction to the hand-over to the launcher dialog.
// Also the second half of the launcher's self-replacement: a new launcher, downloaded as
// "Launcher.exe.tmp" and started with "/pause", puts itself in place of "Launcher.exe" and
// records itself in the local list. And the guard that keeps a second launcher off an
// installation that one is already working on.
#include "app/startup.h"

#include "app/installation_lock.h"
#include "app/message_catalogue.h"
#include "app/registry_settings.h"
#include "ui/updater.h"
#include "update/download_plan.h"
#include "update/installation_names.h"
#include "update/update_platform.h"
#include "update/version_list.h"
#include "update/wide_local_path.h"
#include "win/file.h"

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{

constexpr DWORD STARTUP_COPY_BUFFER_SIZE = 4 * 1024 * 1024;
constexpr DWORD STARTUP_OWN_PATH_BUFFER_SIZE = 260;
// Long enough for the process that started this one to have ended and let go of its file.
constexpr DWORD STARTUP_REPLACEMENT_DELAY_MS = 1000;
// How long a new launcher waits for the one that started it to let go of the installation.
constexpr DWORD STARTUP_REPLACEMENT_LOCK_WAIT_MS = 30000;
// How long, and how often, the move over "Launcher.exe" is tried while the old program file
// is still held by its ending process.
constexpr DWORD STARTUP_REPLACEMENT_MOVE_WAIT_MS = 10000;
constexpr DWORD STARTUP_REPLACEMENT_RETRY_MS = 100;

void ShowStartupBox(int32_t textOffset)
{
    MessageBoxW(nullptr, GetMessageText(LanguageBase + textOffset),
                GetMessageText(LanguageBase + MSG_TITLE), MB_OK);
}

// Puts the running program (the new launcher, "Launcher.exe.tmp") in place of the launcher
// program in one step: a copy is written beside "Launcher.exe", flushed, and moved over it.
// A kill or a full disk at any moment leaves "Launcher.exe" whole, old or new; a copy that
// could not be finished is removed. The launcher that started this one may still be letting
// go of its program file, so the move is tried again for a while.
bool PutInPlace(const std::string& ownPath, const std::string& installPath,
                const std::string& target)
{
    const std::string copy = installPath + "\\" + INSTALL_LAUNCHER_COPY_NAME;
    if (!CopyWholeFile(ownPath, copy))
    {
        DeleteFileA(copy.c_str());
        return false;
    }
    const ULONGLONG deadline = GetTickCount64() + STARTUP_REPLACEMENT_MOVE_WAIT_MS;
    while (!MoveFileExA(copy.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        if (GetTickCount64() >= deadline)
        {
            DeleteFileA(copy.c_str());
            return false;
        }
        Sleep(STARTUP_REPLACEMENT_RETRY_MS);
    }
    return true;
}

// Records the new launcher in the local list, now that "Launcher.exe" holds it: the entry
// comes from the record the launcher that downloaded it left. Without a record nothing is
// recorded, and the update fetches the launcher again; that is slow, never wrong. The
// installation directory is the current directory: the list's file calls take names below
// it (update/wide_local_path.h), never the directory's own ANSI text, which on code page 950
// may hold Chinese characters that the list's wide move would read as Latin-1.
void RecordNewLauncher()
{
    const char* const recordPath = INSTALL_LAUNCHER_RECORD_NAME;
    cVersionList record;
    ReadVersionListFile(recordPath, record);
    const cVersionEntry* entry = FindVersionEntry(record, INSTALL_LAUNCHER_NAME);
    if (entry != nullptr)
    {
        const char* const listPath = INSTALL_LOCAL_LIST_NAME;
        cVersionList local;
        ReadVersionListFile(listPath, local);
        if (cVersionEntry* installed = FindVersionEntry(local, INSTALL_LAUNCHER_NAME))
        {
            installed->version = entry->version;
            installed->size = entry->size;
        }
        else
        {
            local.push_back(*entry);
        }
        // Not checked: when the rewrite fails the list keeps the old launcher, which the
        // update then fetches once more.
        WriteVersionList(listPath, local);
    }
    DeleteFileA(recordPath);
}

void CompleteLauncherReplacement()
{
    Sleep(STARTUP_REPLACEMENT_DELAY_MS);
    ShowStartupBox(MSG_NEW_LAUNCHER);

    // The update that follows enters the directory as well; the record is kept relative to it.
    std::string installPath;
    if (!EnterInstallDirectory(installPath))
        return;
    const std::string target = installPath + "\\" + INSTALL_LAUNCHER_NAME;
    std::string ownPath;
    if (GetOwnModulePath(ownPath) == 0)
        return;
    if (!IsSameFile(ownPath, target) && PutInPlace(ownPath, installPath, target))
        RecordNewLauncher();
}

// What an ordinary start clears away: a new launcher that never got in place (it is fetched
// again), its record, and a copy of it that a kill cut short.
void DeleteReplacementLeftovers(const std::string& installPath)
{
    for (const char* name :
         {INSTALL_LAUNCHER_DOWNLOAD_NAME, INSTALL_LAUNCHER_RECORD_NAME, INSTALL_LAUNCHER_COPY_NAME})
        DeleteFileA((installPath + "\\" + name).c_str());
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
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[STARTUP_COPY_BUFFER_SIZE]);
    if (!buffer)
        return false;
    for (;;)
    {
        DWORD read = 0;
        if (!in.Read(buffer.get(), STARTUP_COPY_BUFFER_SIZE, read))
            return false;
        // On the disk before anyone moves it into place.
        if (read == 0)
            return out.Flush() && out.Close();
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
        return 0;
    out.assign(buffer, strnlen(buffer, STARTUP_OWN_PATH_BUFFER_SIZE));
    return count;
}

bool IsReplacementCommandLine(const wchar_t* commandLineText)
{
    // The whole text, exactly: no case folding, no trimming.
    return commandLineText != nullptr && WideLocalPath(INSTALL_RESTART_SWITCH) == commandLineText;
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

    const bool replacement = IsReplacementCommandLine(commandLineText);
    // Held until the process ends. A second launcher on this installation writes nothing: it
    // shows the first one's window and ends. When the lock file cannot be made at all the
    // installation cannot be written either, and the update says so.
    cInstallationLock lock;
    if (lock.Take(installPath, replacement ? STARTUP_REPLACEMENT_LOCK_WAIT_MS : 0) ==
        cInstallationLock::LOCK_HELD)
    {
        ShowLockHolder(installPath);
        return 0;
    }

    if (replacement)
        CompleteLauncherReplacement();
    else
        DeleteReplacementLeftovers(installPath);

    RunLauncherDialog();
    return 0;
}
