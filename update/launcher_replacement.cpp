#include "update/launcher_replacement.h"

#include "product/installation_names.h"
#include "product/wide_local_path.h"
#include "update/file_system.h"
#include "update/update_platform.h"

#include <chrono>
#include <string>

namespace
{

// Long enough for the process that started this one to have ended and let go of its file.
constexpr uint32_t REPLACEMENT_DELAY_MS = 1000;
// How long, and how often, the move over "Launcher.exe" is tried while the old program file
// is still held by its ending process.
constexpr uint32_t REPLACEMENT_MOVE_WAIT_MS = 10000;
constexpr uint32_t REPLACEMENT_RETRY_MS = 100;

// Puts the running program (`ownPath`, the new launcher) in place of the launcher program in
// one step: a flushed copy beside "Launcher.exe", moved over it. A copy that could not be
// finished or moved is removed.
bool PutInPlace(const std::string& ownPath)
{
    if (!CopyFileFlushed(ownPath, INSTALL_LAUNCHER_COPY_NAME))
    {
        RemoveFile(INSTALL_LAUNCHER_COPY_NAME);
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(REPLACEMENT_MOVE_WAIT_MS);
    while (!ReplaceFileWith(INSTALL_LAUNCHER_COPY_NAME, INSTALL_LAUNCHER_NAME))
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            RemoveFile(INSTALL_LAUNCHER_COPY_NAME);
            return false;
        }
        PauseMilliseconds(REPLACEMENT_RETRY_MS);
    }
    return true;
}

// Records the new launcher in the local list, now that "Launcher.exe" holds it: the entry
// comes from the one the launcher that downloaded it left. Without that entry nothing is
// recorded, and the update fetches the launcher again; that is slow, never wrong.
void RecordNewLauncher()
{
    cVersionList record;
    ReadVersionListFile(INSTALL_LAUNCHER_RECORD_NAME, record);
    if (const cVersionEntry* entry = FindVersionEntry(record, INSTALL_LAUNCHER_NAME))
    {
        cVersionList local;
        ReadVersionListFile(INSTALL_LOCAL_LIST_NAME, local);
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
        WriteVersionList(INSTALL_LOCAL_LIST_NAME, local);
    }
    RemoveFile(INSTALL_LAUNCHER_RECORD_NAME);
}

} // namespace

eHandOver HandOverToNewLauncher(const cVersionEntry& entry, uint64_t length)
{
    // The new launcher records itself once it has taken the place of "Launcher.exe"; until
    // then the local list keeps naming the old one, so that any failure on the way leaves a
    // list that is true and a later start that fetches the new launcher again.
    const cVersionList record{cVersionEntry{entry.name, entry.version, length}};
    if (!WriteVersionList(INSTALL_LAUNCHER_RECORD_NAME, record))
        return eHandOver::RECORD_NOT_WRITTEN;
    // It is named by its full path: a bare name would first be looked for in the directory
    // of the running program, which need not be the installation directory.
    const std::string commandLine =
        "\"" + FullPathOf(INSTALL_LAUNCHER_DOWNLOAD_NAME) + "\" " + INSTALL_RESTART_SWITCH;
    if (RunCommandLine(commandLine))
        return eHandOver::NEW_LAUNCHER_RUNS;
    // A copy that cannot even start is never recorded.
    RemoveFile(INSTALL_LAUNCHER_RECORD_NAME);
    return eHandOver::NOT_STARTED;
}

bool IsReplacementCommandLine(const wchar_t* commandLineText)
{
    // The whole text, exactly: no case folding, no trimming.
    return commandLineText != nullptr && WideLocalPath(INSTALL_RESTART_SWITCH) == commandLineText;
}

void CompleteLauncherReplacement(bool inInstallDirectory, const std::function<void()>& announce)
{
    PauseMilliseconds(REPLACEMENT_DELAY_MS);
    announce();

    // Elsewhere "Launcher.exe" would name some other file.
    std::string ownPath;
    if (!inInstallDirectory || !OwnProgramPath(ownPath))
        return;
    if (!IsSameFile(ownPath, INSTALL_LAUNCHER_NAME) && PutInPlace(ownPath))
        RecordNewLauncher();
}

void DeleteReplacementLeftovers()
{
    for (const char* name :
         {INSTALL_LAUNCHER_DOWNLOAD_NAME, INSTALL_LAUNCHER_RECORD_NAME, INSTALL_LAUNCHER_COPY_NAME})
        RemoveFile(name);
}
