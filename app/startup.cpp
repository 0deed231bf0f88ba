// The start-up sequence, from the first instruction to the hand-over to the launcher dialog,
// with the guard that keeps a second launcher off an installation that one is already working
// on. The installation directory is read here once and entered once; every later step works in
// it as the current directory. The self-replacement's steps are update/launcher_replacement.h's.
// The process ends when the sequence returns: after Play, a close, a failure the player has
// been told of, or the hand-over to a new launcher.
#include "app/startup.h"

#include "product/build_settings.h"
#include "product/installation_names.h"
#include "product/message_catalogue.h"
#include "product/wide_local_path.h"
#include "ui/launcher_dialog.h"
#include "ui/startup_boxes.h"
#include "update/launcher_replacement.h"
#include "update/part_folder.h"
#include "win/installation_lock.h"
#include "win/registry_settings.h"

#include <windows.h>

#include <string>

namespace
{
// How long a new launcher waits for the one that started it to let go of the installation.
constexpr unsigned long STARTUP_REPLACEMENT_LOCK_WAIT_MS = 30000;
} // namespace

int RunStartupSequence(const wchar_t* commandLineText)
{
    PrepareDialogControls();
    // Every player of one build sees the same language, whatever code the installer wrote.
    LanguageBase = BUILD_LANGUAGE;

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

    // After the lock, which takes the path as it was read: a relative one names the same
    // folder only from where the launcher was started. A path that names no folder leaves
    // the current directory where it was; then nothing is cleaned up or replaced, and the
    // update reports the missing installation in its window.
    cUpdateStart start;
    start.inInstallDirectory = ::SetCurrentDirectoryA(installPath.c_str()) != FALSE;
    if (replacement)
        CompleteLauncherReplacement(start.inInstallDirectory,
                                    [] { ShowStartupBox(MSG_NEW_LAUNCHER); });
    else if (start.inInstallDirectory)
    {
        DeleteReplacementLeftovers();
        DeleteLeftoverParts();
    }

    // The whole text, exactly, as the restart switch.
    start.repair =
        commandLineText != nullptr && WideLocalPath(INSTALL_REPAIR_SWITCH) == commandLineText;
    RunLauncherDialog(start);
    return 0;
}
