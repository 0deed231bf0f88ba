// The state of one download job, which its owner polls and its worker writes: the request,
// the announced length and the bytes in place, the memory block or the part store
// (download/part_store.h), the stop (download/job_stop.h), and the end, failed or finished.
// The job itself (download/http_download_job.h) hands it to a worker, which runs the job's
// steps on it (download/job_run.h); the owner sees it only through cDownloadJob.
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
//  - Workers are kept from one job to the next (one job at a time each); the job's destructor
//    waits until the worker is done with it (the pool's workerDone, under the pool's lock,
//    which outlives every job), and nothing else synchronises the two threads. A job still
//    running when the process ends is abandoned on purpose: its owner does not destroy it
//    (that would wait on the network), and the worker ends with the process, leaving at most
//    the part file beside the target, never a partial target.
#pragma once

#include "download/download_job.h"
#include "download/job_stop.h"
#include "download/part_store.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class cJobState
{
public:
    explicit cJobState(const cDownloadRequest& request);
    cJobState(const cJobState&) = delete;
    cJobState& operator=(const cJobState&) = delete;

    // The poller's reads, each an acquire of the field it names.
    int32_t Error() const;
    bool Finished() const;
    int64_t ContentLength() const;
    int64_t Received() const;
    const char* Body() const;

    // The worker's side, for the exchange and the block patch. Storage steps in this order:
    // PublishLength once, then the part store's steps or the memory block's (through the
    // fetch's sink), then Finish; or Fail at any point.
    const cDownloadRequest& Request() const { return m_request; }
    cPartStore& Store() { return m_store; }
    // Any thread may ask for the stop (cJobStop::Request); the worker's steps look at it.
    cJobStop& StopSignal() { return m_stop; }
    // The worker's receive buffer (SF_RECEIVE_BUFFER bytes), null when none could be had.
    char* ReceiveBuffer() const { return m_receiveBuffer; }
    void SetReceiveBuffer(char* buffer) { m_receiveBuffer = buffer; }
    // A job that could not be given a worker, on the poller's thread.
    void FailWithoutWorker(int32_t code) { m_error.store(code, std::memory_order_release); }
    void PublishLength(int64_t length);
    // Progress of the bytes in place; any of the patch's threads.
    void SetReceived(int64_t received);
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
    const cDownloadRequest m_request;
    const bool m_inMemory;
    char* m_receiveBuffer = nullptr;
    std::atomic<int64_t> m_contentLength{0};
    std::atomic<int32_t> m_error{0};
    // Memory mode: the body block, owned here and published through m_bufferBegin.
    std::unique_ptr<char[]> m_block;
    std::atomic<char*> m_bufferBegin{nullptr};
    char* m_bufferEnd = nullptr;
    std::atomic<int64_t> m_received{0};
    std::atomic<bool> m_finished{false};
    cPartStore m_store;
    cJobStop m_stop;
};
