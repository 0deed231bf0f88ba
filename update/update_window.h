// What the update task tells the launcher's window, and the only way it reaches it: the task
// says what happened (the start, the check of the installation, a download of a name, how far
// it has come, the end, a failure and why), and the window chooses every word and control that
// shows it (ui/launcher_dialog.h, its texts in ui/update_texts.h). The state machine's tests
// record these calls. All are called on the dialog's thread, from inside the task's Start and
// Tick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// Why an update stopped before its end.
enum class eUpdateFailure
{
    // A download failed: `code` is its result code (net/download_result.h), `host` the update
    // host it was fetched from.
    DOWNLOAD,
    // A launcher built with a signing key found no release record on the last host it tried
    // (a status other than 200): `code` and `host` as for a download. A release without a
    // record cannot be trusted.
    RECORD_MISSING,
    // The release record does not vouch for the server's list, or the signed list holds a file
    // that could not be checked: nothing was read, planned or created.
    LIST_NOT_TRUSTED,
    // The server's list names a file outside the installation directory: it was refused whole,
    // before anything was created.
    LIST_LEAVES_INSTALLATION,
    // The start-up could not enter the installation directory: nothing was fetched or written.
    INSTALLATION_MISSING,
    // The installation's state could not be written (a full disk): the local list, the kept
    // release record, or the entry left for the new launcher.
    NOT_WRITTEN,
    // The repair's check of the installed files could not start (no thread could be had).
    CHECK_NOT_STARTED,
    // Memory ran out (a hostile list, a starved machine).
    OUT_OF_MEMORY,
    // The installation's volume cannot hold a file the server's list names (FAT32 and its
    // 4 GiB - 1 limit): `fileSystem` and `localPath` say which. Told before anything was
    // fetched, planned or created.
    VOLUME_TOO_SMALL,
};

struct cUpdateFailure
{
    explicit cUpdateFailure(eUpdateFailure failed, int32_t resultCode = 0,
                            std::string fromHost = std::string(),
                            std::string throughProxy = std::string())
        : what(failed), code(resultCode), host(std::move(fromHost)), proxy(std::move(throughProxy))
    {
    }

    eUpdateFailure what;
    // For DOWNLOAD and RECORD_MISSING; 0 and empty for the others.
    int32_t code;
    std::string host;
    // For VOLUME_TOO_SMALL: the volume's file system as the system names it, and the decoded
    // local path of the first listed file it cannot hold; empty for the others.
    std::string fileSystem;
    std::string localPath;
    // The player's proxy the download went through ("HOST:PORT"), empty when it went straight
    // to the host.
    std::string proxy;
};

class cUpdateWindow
{
public:
    // The update has begun and nothing is known yet: the window's first state, Play disabled.
    virtual void ShowStart() = 0;
    // The repair reads the installed files before it fetches any.
    virtual void ShowCheck() = 0;
    // A download of the file at `localPath` (the decoded local path, the installation's narrow
    // bytes) is on its way; it stays the one named until the next call.
    virtual void ShowDownload(const std::string& localPath) = 0;
    // How far the update has come, 0..100. Only the low 16 bits of `position` count, and a
    // value above 100 (files larger than listed) shows as done.
    virtual void ShowProgress(uint32_t position) = 0;
    // Every planned file is in place: the update is over and the game may be started.
    virtual void ShowEnd() = 0;
    // The update stopped for good. Returns once the player has been told; meanwhile the
    // window's thread keeps delivering the task's ticks, which do nothing then. The task does
    // nothing more after it, so the window closes and the process ends (app/).
    virtual void ShowFailure(const cUpdateFailure& failure) = 0;
    // The downloaded new launcher has been started and takes the update over: the task does
    // nothing more, and this window closes so that the process ends and lets go of the
    // installation.
    virtual void ShowHandOver() = 0;
    // A call that asks the window's thread to run the task's Tick soon, without waiting. It
    // is handed to download jobs, whose workers make it when they end, so it must be safe
    // from any thread and stay harmless once the window is gone.
    virtual std::function<void()> TickRequester() = 0;

protected:
    // Not destroyed through this interface: the dialog owns itself.
    ~cUpdateWindow() = default;
};
