// The start-up sequence, from the first instruction to the hand-over to the launcher dialog,
// with the guard that keeps a second launcher off an installation that one is already working
// on. The self-replacement's steps are update/launcher_replacement.h's.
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

    if (replacement)
        CompleteLauncherReplacement([] { ShowStartupBox(MSG_NEW_LAUNCHER); });
    else
    {
        DeleteReplacementLeftovers();
        DeleteLeftoverParts();
    }

    // The whole text, exactly, as the restart switch.
    const bool repair =
        commandLineText != nullptr && WideLocalPath(INSTALL_REPAIR_SWITCH) == commandLineText;
    RunLauncherDialog(repair);
    return 0;
}
