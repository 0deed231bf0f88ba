// The update state machine, from the server's version list through every planned download to
// the enabled Play button. Runs on the dialog's thread only: Tick is called for every timer
// tick (which moves the progress) and whenever a job's worker reports that its job has
// ended; each Tick takes every step that needs no waiting, back to back, so a finished
// file is committed and the next one started at once. The heavy work on the version list
// (reading the local list, parsing the server's, planning) runs on the list job's worker,
// and the end's writes (the kept release, retired files, the last list write) on a thread of
// their own, which asks for the tick that shows the end. The task tells the window what happened
// and chooses no word of what it shows; it never ends the process either: after a failure or the
// hand-over to a new launcher it rests in a final state, and the window and the start-up end the
// run. Portable: the window is reached through cUpdateWindow, the downloads through cDownloadJob
// and the operating system through update_platform.h.
#pragma once

#include "download/download_job.h"
#include "update/background_step.h"
#include "update/digest_paths.h"
#include "update/download_plan.h"
#include "update/download_scheduler.h"
#include "update/installation_check.h"
#include "update/local_list.h"
#include "update/release_gate.h"
#include "update/update_hosts.h"
#include "update/update_window.h"
#include "update/version_list.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the version list's worker prepares from the server's list, handed over to the
// dialog's thread with the job's finish: nothing here is touched by the dialog's thread
// before the job is complete, nor by the worker after it.
struct cListPreparation
{
    cLocalList local;
    cDownloadPlan plan;
    uint64_t totalKiB = 0;
    // False when the server's list names a file outside the installation: nothing was created.
    bool accepted = false;
    // A launcher built with a signing key: the release record, which the worker checks the
    // list's bytes against before it reads them. False when the record does not vouch for
    // the list, or the list holds a file that could not be checked: then nothing was read,
    // planned or created.
    cReleaseGate gate;
    bool trusted = true;
    // Memory ran out while the lists were prepared; the rest of this record is not to be used.
    bool outOfMemory = false;
    // The installation's volume cannot hold a listed file (update/volume_limits.h): nothing
    // was planned or created. The volume's file system, and the file's local path.
    bool volumeTooSmall = false;
    std::string fileSystem;
    std::string tooLargePath;
    // Set by the task before the job starts: the update is a repair, and `unplanned` gets the
    // listed files the plan does not fetch, for the repair to read.
    bool repair = false;
    cVersionList unplanned;
    // The local list's files that the server's list no longer names (update/retired_files.h).
    std::vector<std::string> retired;
};

// What the start-up hands the update.
struct cUpdateStart
{
    // The start-up made the installation directory (the registry's "InstallPath", read once)
    // the current directory. Without it relative names would land wherever the launcher was
    // started from: nothing is fetched or written, and the first tick reports the failure.
    bool inInstallDirectory = false;
    // Launcher.exe /repair: every listed file is also read and held to its tag, and each that
    // differs is fetched again, by blocks where it can.
    bool repair = false;
};

class cUpdateTask
{
public:
    // The window is only stored here; it is first used by Start. Downloads run up to
    // `connections` at once, from the update hosts in the order given; the first form takes
    // both from the build settings (product/build_settings.h).
    explicit cUpdateTask(cUpdateWindow& window);
    cUpdateTask(cUpdateWindow& window, size_t connections, std::vector<std::string> hosts);
    // A job still running is abandoned, not waited for: it ends with the process. Files
    // finished so far are written into the local list first.
    ~cUpdateTask();
    cUpdateTask(const cUpdateTask&) = delete;
    cUpdateTask& operator=(const cUpdateTask&) = delete;

    void Start(const cUpdateStart& start);
    void Tick();

private:
    // Where the update stands. Only the task reads it: the window is told each step as it is
    // taken, and the tests watch the window, the jobs and the files.
    enum class eState
    {
        WAIT_LIST,   // the release record's or the version list's job runs
        PLAN_READY,  // the plan is in place, no file started yet
        DOWNLOADING, // one planned file's job runs, or is about to start
        CHECKING,    // the repair reads the installed files before the downloads
        FINISH,      // every planned file is committed: the end's disk steps start next
        ENDING,      // the end's disk steps run on their own thread; the end is shown after
        DONE,        // the end is shown; nothing more happens
        // Final: the failure was reported (ticks while the window tells the player do nothing
        // already), or the new launcher runs; nothing more happens, and the run ends.
        FAILED,
        HANDED_OVER,
    };

    void Begin();
    // The repair's check: started once the plan is ready, polled every tick.
    void StartCheck();
    bool PollCheck();
    void StartListJob();
    // One step of the state machine; true when the next one may follow at once.
    bool Step();
    // The local list's due write, or its write now; false (after the failure) when the file
    // could not be rewritten.
    bool WriteListIfDue();
    bool FlushList();
    // Keeps the accepted release as the installation's floor; false (after the failure) when
    // its record could not be written.
    bool KeepRelease();
    void AbandonJob();
    void StartJob(const cDownloadRequest& request);
    // Destroys the complete job, which waits for its worker's last steps.
    void ReleaseCompleteJob();
    // The record's or the list's job, on the current host: the record first for a launcher
    // built with a signing key, the list otherwise; beside it the job of the tree's digest
    // paths (update/digest_paths.h).
    void StartReleaseJob();
    void StartPathsJob();
    // Once the digest paths' job has ended, its file (if any) is read into m_paths: false
    // while it is still on its way.
    bool TakeDigestPaths();
    void AbandonPathsJob();
    // The address of a listed file's block map below the host: under its digest where the
    // release gives one and the tree has them, else under BLOCKMAP/ by name.
    std::string BlockMapPath(const std::string& name, const cDownloadRequest& request) const;
    // The current host's record or list cannot be used (`fault` says why): the next host is
    // asked from the start. True when it was; false once no host is left, after the window
    // has been told the first host's fault.
    bool PassOverHost(const cUpdateFailure& fault);
    // Takes the ended downloads, commits or retries each, and starts as many as may run.
    bool StepDownloads();
    void StartDownload(size_t entry);
    void UpdateProgress();
    // True when the update goes on (it neither failed nor was handed over).
    bool CommitFile(cRunningDownload& done);
    // The running downloads are stopped and waited for, within a bound; the ones that
    // completed meanwhile are recorded, the others let go.
    void SettleStoppedDownloads();
    // Deletes the files the local list records and the accepted list no longer names
    // (update/retired_files.h), and drops them from the local list.
    void RemoveRetiredFiles();
    // The end's steps that wait on the disk, in their order, on the end's own thread: the
    // release kept, the retired files removed, the part folder, the local list's last write.
    // Sets m_endWritten; stops at the first that fails.
    void EndOnDisk();
    // Once the end's thread is done: the end shown, or the failure.
    void ShowEnd();
    // Drops the launcher's own entry from the plan, and its size from the total.
    void LeaveLauncherOut();
    // After the new launcher's download: records its entry beside it and starts it. True
    // when this run is over (the new launcher runs, or the update failed).
    bool HandOverToNewLauncher(const cVersionEntry& entry, uint64_t length);
    // The update stops: the other downloads are stopped, the window is told once, and the
    // task rests in FAILED.
    void Fail(const cUpdateFailure& failure);
    // The failure of the record's or the list's job, with the host it ran on.
    cUpdateFailure JobFailure(int32_t code) const;

    cUpdateWindow& m_window;
    eState m_state = eState::WAIT_LIST;
    uint64_t m_totalKiB = 0;
    uint64_t m_doneKiB = 0;
    // The download bar's highest position so far: a job that starts over (on the next host,
    // or a patch that falls back to the whole file) takes back the bytes it had counted, and
    // the bar does not follow it back.
    uint32_t m_progressShown = 0;
    // The record's or the list's job, and the host it runs on; the plan's files are the
    // scheduler's.
    std::unique_ptr<cDownloadJob> m_job;
    // The job of the current host's file of digest paths, until the downloads begin, and what
    // it said: without it (an older tree) every file is fetched by name.
    std::unique_ptr<cDownloadJob> m_pathsJob;
    cDigestPaths m_paths;
    std::string m_jobHost;
    cLocalList m_localList;
    cDownloadPlan m_plan;
    // Plan entries committed so far, in whatever order they finished.
    size_t m_filesDone = 0;
    cUpdateHosts m_hosts;
    // The first host's fault with its record or list, none while no host has failed.
    std::optional<cUpdateFailure> m_firstHostFault;
    cDownloadScheduler m_downloads;
    // The start-up could not enter the installation directory: nothing may be written, and
    // the first tick reports the failure instead of updating.
    bool m_installMissing = false;
    // A launcher built with a signing key first fetches the release record (the job is then
    // the record's); the record, once the list is trusted, goes into the installation's
    // state before the release first changes the local list.
    bool m_waitingForRecord = false;
    cReleaseGate m_release;
    bool m_repair = false;
    // The repair's check, and the listed entries it reads, in its order (from the list's worker).
    std::unique_ptr<cInstallationCheck> m_check;
    std::vector<cVersionEntry> m_checked;
    // The recorded files the accepted list no longer names (from the list's worker).
    std::vector<std::string> m_retired;
    // Filled by the list job's worker; shared with it, since a job abandoned while its worker
    // still runs may outlive the task.
    std::shared_ptr<cListPreparation> m_preparation;
    // While the state is ENDING the end's thread alone touches the local list, the release
    // and the retired files; the dialog's thread waits for it before it touches them again.
    // False when one of the end's steps failed (the record or the list not written, memory).
    bool m_endWritten = false;
    cBackgroundStep m_end;
    // The plan entry the status line names.
    size_t m_statusEntry = 0;
};
