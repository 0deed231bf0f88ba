#include "download/http_download_job.h"

#include "download/block_patch.h"
#include "download/http_fetch.h"
#include "net/download_limits.h"
#include "net/download_result.h"

#include <cstring>
#include <limits>
#include <new>

namespace
{

// The whole body's answer into the job's store.
class cJobSink final : public cFetchSink
{
public:
    explicit cJobSink(cHttpDownloadJob& job) : m_job(job) {}

    int32_t Header(const cReceiveStep& step) override
    {
        // A continued part counts the bytes it keeps: the job's length is the whole file's.
        const int32_t length = step.resumedFrom + step.contentLength;
        m_job.PublishLength(length);
        if (m_job.InMemory())
            return m_job.OpenMemoryBody();
        const int32_t code = m_job.Store().Open(length, step.resumedFrom);
        if (code == 0 && step.resumedFrom > 0)
            m_job.SetReceived(step.resumedFrom);
        return code;
    }

    int32_t Piece(const char* data, size_t size) override
    {
        if (m_job.InMemory())
            m_job.StoreInMemory(data, size);
        else if (const int32_t code = m_job.Store().Store(data, size))
            return code;
        m_job.AddReceived(size);
        return 0;
    }

private:
    cHttpDownloadJob& m_job;
};

} // namespace

cHttpDownloadJob::cHttpDownloadJob(const cDownloadRequest& request)
    : m_request(request), m_inMemory(request.localPath.empty()), m_store(request)
{
    if (!cDownloadWorkerPool::Instance().Run(*this))
    {
        // No thread will touch the job: it fails here, and the destructor has nothing to wait for.
        workerDone = true;
        m_error.store(SF_ERROR_WORKER, std::memory_order_release);
        if (m_request.notifyEnd)
            m_request.notifyEnd();
    }
}

cHttpDownloadJob::~cHttpDownloadJob()
{
    // The members below release the block, the part file and the stop's list; the worker must
    // be done with the job before any of them goes.
    cDownloadWorkerPool::Instance().WaitDone(*this);
}

int32_t cHttpDownloadJob::Error() const
{
    return m_error.load(std::memory_order_acquire);
}

bool cHttpDownloadJob::Finished() const
{
    return m_finished.load(std::memory_order_acquire);
}

int32_t cHttpDownloadJob::ContentLength() const
{
    return m_contentLength.load(std::memory_order_acquire);
}

int32_t cHttpDownloadJob::Received() const
{
    return m_received.load(std::memory_order_acquire);
}

const char* cHttpDownloadJob::Body() const
{
    return m_bufferBegin.load(std::memory_order_acquire);
}

void cHttpDownloadJob::Stop()
{
    m_stop.Request();
}

void cHttpDownloadJob::PublishLength(int32_t length)
{
    m_contentLength.store(length, std::memory_order_release);
}

void cHttpDownloadJob::SetReceived(int32_t received)
{
    m_received.store(received, std::memory_order_release);
}

void cHttpDownloadJob::AddReceived(size_t size)
{
    m_received.fetch_add(static_cast<int32_t>(size), std::memory_order_release);
}

int32_t cHttpDownloadJob::OpenMemoryBody()
{
    // One byte more than the body for the 0 byte that ends it; the reader never hands out
    // more than the announced length, so this block is never outgrown.
    const size_t size = static_cast<size_t>(m_contentLength.load(std::memory_order_relaxed)) + 1;
    m_block.reset(new (std::nothrow) char[size]);
    if (!m_block)
        return SF_ERROR_MEMORY;
    m_bufferEnd = m_block.get();
    m_bufferBegin.store(m_block.get(), std::memory_order_release);
    return 0;
}

void cHttpDownloadJob::StoreInMemory(const char* data, size_t size)
{
    std::memcpy(m_bufferEnd, data, size);
    m_bufferEnd += size;
}

int32_t cHttpDownloadJob::Finish()
{
    if (m_inMemory)
    {
        *m_bufferEnd = 0;
        if (m_request.digestBody)
            m_request.digestBody(m_bufferBegin.load(std::memory_order_relaxed),
                                 m_contentLength.load(std::memory_order_relaxed));
    }
    else if (const int32_t code = m_store.Finish())
        return code;
    m_finished.store(true, std::memory_order_release);
    return 0;
}

void cHttpDownloadJob::Fail(int32_t code)
{
    m_store.Fail(code);
    m_error.store(code, std::memory_order_release);
}

void cHttpDownloadJob::DiscardPart()
{
    m_store.Discard();
    m_received.store(0, std::memory_order_release);
}

bool cHttpDownloadJob::RunExchange(const cResumeRange& range)
{
    const cFetch fetch{m_request.url, range,
                       m_inMemory ? SF_MEMORY_BODY_LIMIT : std::numeric_limits<int32_t>::max(),
                       true};
    cJobSink sink(*this);
    const cFetchOutcome outcome = FetchHttp(fetch, m_receiveBuffer, m_stop, sink);
    if (outcome.noRange)
        return true;
    int32_t code = outcome.code;
    if (code == 0)
        code = Finish();
    if (code != 0)
        Fail(code);
    return false;
}

void cHttpDownloadJob::RunOnWorker(char* receiveBuffer)
{
    m_receiveBuffer = receiveBuffer;
    if (RunBlockPatch(*this))
        return;
    // A kept part is continued only if the server sends exactly its rest; any other partial
    // answer costs one more request, for the whole file.
    const cResumeRange range = m_store.FindResumablePart();
    if (RunExchange(range))
    {
        DiscardPart();
        RunExchange(cResumeRange{});
    }
}

std::unique_ptr<cDownloadJob> NewDownloadJob(const cDownloadRequest& request)
{
    return std::make_unique<cHttpDownloadJob>(request);
}
