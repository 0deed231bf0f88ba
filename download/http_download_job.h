// One download job: a single HTTP/1.0 GET on a worker thread (download/worker_pool.h), the
// body kept in memory (empty local path) or written to a part file and moved over the target
// once whole (download/part_store.h); for a listed file with a block map, first the block
// patch (download/block_patch.h). The owner sees the job only through cDownloadJob.
//
// Threads. Two threads meet at a job: the one that creates, polls and destroys it (the
// dialog's thread, "the poller") and the job's worker, which runs it once.
//  - Written before the worker starts, never changed: the request and the store's paths.
//  - Written by the worker only (and the threads of its block patch, which it joins):
//    m_contentLength (once, when the header is accepted), the body block m_block and
//    m_bufferEnd, m_received (after each stored piece), the store, then m_error or
//    m_finished (release) — never both, and last. A job that could not be given a worker
//    fails before its constructor returns, on the poller's thread, with SF_ERROR_WORKER.
//  - The poller reads m_error first, then m_finished (acquire), and only when it has seen
//    m_finished set does it rely on m_contentLength, m_received, the block and its 0 byte,
//    or the file in place at the local path. Until then m_contentLength and m_received are
//    progress figures, each atomic so that a read never sees half a value.
//  - Stop may come from any thread (download/job_stop.h).
//  - Workers are kept from one job to the next (one job at a time each); the destructor waits
//    until the worker is done with the job (the pool's workerDone, under the pool's lock,
//    which outlives every job), and nothing else synchronises the two threads. A job still
//    running when the process ends is abandoned on purpose: its owner does not destroy it
//    (that would wait on the network), and the worker ends with the process, leaving at most
//    the part file beside the target, never a partial target.
#pragma once

#include "download/download_job.h"
#include "download/job_stop.h"
#include "download/part_store.h"
#include "download/worker_pool.h"
#include "net/http_range.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class cHttpDownloadJob final : public cDownloadJob, private cPooledWork
{
public:
    explicit cHttpDownloadJob(const cDownloadRequest& request);
    ~cHttpDownloadJob() override;

    cHttpDownloadJob(const cHttpDownloadJob&) = delete;
    cHttpDownloadJob& operator=(const cHttpDownloadJob&) = delete;

    // The poller's reads, each an acquire of the field it names.
    int32_t Error() const override;
    bool Finished() const override;
    int32_t ContentLength() const override;
    int32_t Received() const override;
    const char* Body() const override;
    // Nothing to release: the worker goes on using the job, which stays allocated until the
    // process ends.
    void Abandon() override {}
    // Any thread: the worker then fails with SF_ERROR_STOPPED (cJobStop).
    void Stop() override;

    // The worker's side, for the exchange here and the block patch. Storage steps in this
    // order: PublishLength once, then the part store's steps or the memory block's (through
    // the fetch's sink), then Finish; or Fail at any point.
    const cDownloadRequest& Request() const { return m_request; }
    cPartStore& Store() { return m_store; }
    cJobStop& StopSignal() { return m_stop; }
    // The worker's receive buffer (SF_RECEIVE_BUFFER bytes), null when none could be had.
    char* ReceiveBuffer() const { return m_receiveBuffer; }
    void PublishLength(int32_t length);
    // Progress of the bytes in place; any of the patch's threads.
    void SetReceived(int32_t received);
    void AddReceived(size_t size);
    // The body is whole: the memory block ends with its 0 byte and is digested, or the part
    // replaces the target; then the job counts as finished. 0 or a result code.
    int32_t Finish();
    void Fail(int32_t code);
    // The server would not continue the part; it goes, and the job starts over.
    void DiscardPart();

    // The memory block's steps, from the fetch's sink. 0 or a result code.
    int32_t OpenMemoryBody();
    void StoreInMemory(const char* data, size_t size);
    bool InMemory() const { return m_inMemory; }

private:
    void RunOnWorker(char* receiveBuffer) override;
    std::function<void()> EndNotice() const override { return m_request.notifyEnd; }
    // One exchange, asking for `range` when it is requested. True when the server answered a
    // range request with some other part: nothing was stored, and the job may ask again for
    // the whole file. Otherwise the job has finished or failed when this returns.
    bool RunExchange(const cResumeRange& range);

    const cDownloadRequest m_request;
    const bool m_inMemory;
    char* m_receiveBuffer = nullptr;
    std::atomic<int32_t> m_contentLength{0};
    std::atomic<int32_t> m_error{0};
    // Memory mode: the body block, owned here and published through m_bufferBegin.
    std::unique_ptr<char[]> m_block;
    std::atomic<char*> m_bufferBegin{nullptr};
    char* m_bufferEnd = nullptr;
    std::atomic<int32_t> m_received{0};
    std::atomic<bool> m_finished{false};
    cPartStore m_store;
    cJobStop m_stop;
};
