// The downloads of a plan that run at once: up to a fixed number of jobs, started in plan
// order, each ended job handed back to the owner, which commits or retries it. Portable: the
// jobs are cDownloadJob, created by the owner. Used on the dialog's thread only; the jobs'
// workers are reached only through the job's published values and Stop.
//
// Bounded whatever the plan's size: at most `slots` jobs exist at a time, so the jobs' workers
// and receive buffers number at most `slots` too.
#pragma once

#include "download/download_job.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct cRunningDownload
{
    size_t entry = 0; // the plan entry the job fetches
    std::string host; // the update host it was started on
    std::unique_ptr<cDownloadJob> job;
};

class cDownloadScheduler
{
public:
    // At least one slot: 0 is taken as 1.
    explicit cDownloadScheduler(size_t slots);
    // Running jobs are let go as by AbandonAll.
    ~cDownloadScheduler();
    cDownloadScheduler(const cDownloadScheduler&) = delete;
    cDownloadScheduler& operator=(const cDownloadScheduler&) = delete;

    // A plan of `entries` entries, none started yet. With `firstAlone` the first entry runs
    // by itself: nothing starts beside it, and nothing after it until it has been handed back.
    void Begin(size_t entries, bool firstAlone);

    // The entry to start next when a slot is free and the order allows one, else false; the
    // owner then starts it with Add. An entry given back by Retry comes before the plan's next.
    bool NextToStart(size_t& entry);
    void Add(size_t entry, std::string host, std::unique_ptr<cDownloadJob> job);
    // The entry is fetched again (on another host); it starts before any entry not yet started.
    void Retry(size_t entry);

    // A running job that has ended, failed ones first, taken out of the running set; false
    // when none has.
    bool TakeEnded(cRunningDownload& ended);

    // A running job has failed.
    bool AnyFailed() const;
    // Every entry started and handed back.
    bool Done() const;
    size_t RunningCount() const { return m_running.size(); }
    const std::vector<cRunningDownload>& Running() const { return m_running; }
    // Body bytes received by the running jobs, each counted in whole KiB.
    uint64_t ReceivedKiB() const;

    // Asks every running job to stop, and starts no more.
    void StopAll();
    // Waits up to `limitMs` for the running jobs to end; true when every one has.
    bool WaitEnded(uint32_t limitMs) const;
    // Lets go of every running job without waiting for its worker (cDownloadJob::Abandon).
    void AbandonAll();

private:
    const size_t m_slots;
    size_t m_entries = 0;
    size_t m_nextEntry = 0;
    bool m_firstAlone = false;
    bool m_stopped = false;
    std::deque<size_t> m_retries;
    std::vector<cRunningDownload> m_running;
};
