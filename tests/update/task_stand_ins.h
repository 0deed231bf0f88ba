// What the update task meets around it in the state machine's native tests: a window that
// records every call, scripted download jobs, and platform steps that record instead of
// acting. Window and platform calls go to one log, in the order they happened.
#pragma once

#include "download/download_job.h"
#include "update/update_window.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A job whose published values the test sets by hand.
class cScriptedJob : public cDownloadJob
{
public:
    explicit cScriptedJob(const cDownloadRequest& request) : m_request(request) {}
    ~cScriptedJob() override;

    int32_t Error() const override { return m_error; }
    // Throws std::bad_alloc when m_outOfMemory is set, as any allocation in a tick may.
    bool Finished() const override;
    int64_t ContentLength() const override { return m_contentLength; }
    int64_t Received() const override { return m_received; }
    const char* Body() const override { return m_body.c_str(); }
    std::string ProxyName() const override { return m_proxyName; }
    void Abandon() override;
    // As a worker soon would: a job that has not ended fails with SF_ERROR_STOPPED.
    void Stop() override;

    // Finished with `length` announced and received; `body` is what a memory job holds. Runs
    // the request's digestBody over it first and its notifyEnd last, as a worker would.
    void Complete(int64_t length, const std::string& body = std::string());

    const cDownloadRequest m_request;
    int32_t m_error = 0;
    bool m_finished = false;
    int64_t m_contentLength = 0;
    int64_t m_received = 0;
    std::string m_body;
    std::string m_proxyName;
    bool m_outOfMemory = false;
};

enum class eJobFate
{
    RUNNING,
    DESTROYED,
    ABANDONED,
};

// Every job the task created, in order, with what became of it.
struct cJobRecord
{
    cDownloadRequest request;
    cScriptedJob* job; // valid while RUNNING or ABANDONED
    eJobFate fate;
    bool stopped = false; // Stop was called while the job had not ended
};

// A count that other threads add to; resetting the surroundings starts it again from 0.
struct cSharedCount
{
    std::atomic<int> value{0};
    cSharedCount() = default;
    cSharedCount(const cSharedCount&) = delete;
    cSharedCount& operator=(const cSharedCount& other)
    {
        value.store(other.value.load());
        return *this;
    }
};

struct cTaskSurroundings
{
    std::vector<std::wstring> log;
    std::vector<cJobRecord> jobs;
    // Abandoned jobs are kept here, as the process would keep them, until the test ends.
    std::vector<std::unique_ptr<cScriptedJob>> abandoned;
    bool runCommandLine = true;
    // Calls of the window's tick requester (made by jobs as they end, and by the end's own
    // thread when its disk steps are done).
    cSharedCount tickRequests;
    // What the installation's volume calls its file system.
    std::string fileSystem = "NTFS";
    // The running program is the installation's downloaded new launcher.
    bool runsAsLauncherDownload = false;
    // The running program's file, in the installation directory: a replacement runs as the
    // downloaded copy.
    std::string ownProgram = "Launcher.exe.tmp";
    // Runs inside the window's report of a failure, as the error box's own message loop
    // would deliver timer ticks.
    std::function<void()> whileErrorBoxOpen;
    // The host's file of digest paths (update/digest_paths.h) as its job's body; unset, the
    // job fails at once with 404, as a tree of an older make-version-list answers it. Those
    // jobs are not among `jobs`: every start makes one beside the record's or the list's.
    std::optional<std::string> digestPaths;
    std::vector<std::string> pathsRequests;
    // Runs inside the removal of an empty folder, one of the end's disk steps, as a disk that
    // takes its time would hold it.
    std::function<void()> whileRemovingFolder;
};

// Fresh for each test.
cTaskSurroundings& Surroundings();
void ResetSurroundings();

// A window that puts what it is told into the log ("start", "download dir/a b.pak",
// "progress 83", "end", FailureEntry's form of a failure, "hand over") and runs
// whileErrorBoxOpen inside the report of a failure.
cUpdateWindow& RecordingWindow();

// How the recording window logs a failure: "failure download 10054 127.0.0.1", "failure not
// written" (the code and host only for the failures that carry them).
std::wstring FailureEntry(eUpdateFailure what, int32_t code = 0, const std::string& host = "",
                          const std::string& proxy = "");
