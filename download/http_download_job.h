// One download job: a single HTTP/1.0 GET on a worker thread kept from one job to the next
// (download/worker_pool.h), the body kept in memory (empty local path) or written to a part
// file and moved over the target once whole; for a listed file with a block map, first the
// block patch. What the worker does is in download/job_run.h, the state it shares with the
// poller and who writes what in download/job_state.h. The owner sees the job only through
// cDownloadJob (NewDownloadJob).
#pragma once

#include "download/download_job.h"
#include "download/job_state.h"
#include "download/worker_pool.h"

#include <cstdint>

class cHttpDownloadJob final : public cDownloadJob
{
public:
    // The worker starts at once; a job that could not be given one fails here, on the
    // poller's thread, with SF_ERROR_WORKER.
    explicit cHttpDownloadJob(const cDownloadRequest& request);
    // Waits until the worker is done with the job.
    ~cHttpDownloadJob() override;

    cHttpDownloadJob(const cHttpDownloadJob&) = delete;
    cHttpDownloadJob& operator=(const cHttpDownloadJob&) = delete;

    int32_t Error() const override { return m_state.Error(); }
    bool Finished() const override { return m_state.Finished(); }
    int64_t ContentLength() const override { return m_state.ContentLength(); }
    int64_t Received() const override { return m_state.Received(); }
    const char* Body() const override { return m_state.Body(); }
    // For a failure of the player's proxy, the proxy's name; its route was decided by the fetch
    // that met it, so asking again makes no system call.
    std::string ProxyName() const override;
    // Nothing to release: the worker goes on using the job, which stays allocated until the
    // process ends.
    void Abandon() override {}
    // Any thread: the worker then fails with SF_ERROR_STOPPED (download/job_stop.h).
    void Stop() override { m_state.StopSignal().Request(); }

private:
    cJobState m_state;
    cPoolTask m_task; // last: the worker may start on it as soon as it is handed over
};
