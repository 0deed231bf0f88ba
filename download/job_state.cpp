#include "download/job_state.h"

#include "net/download_result.h"

#include <cstring>
#include <new>

cJobState::cJobState(const cDownloadRequest& request)
    : m_request(request), m_inMemory(request.localPath.empty()), m_store(request)
{
}

int32_t cJobState::Error() const
{
    return m_error.load(std::memory_order_acquire);
}

bool cJobState::Finished() const
{
    return m_finished.load(std::memory_order_acquire);
}

int64_t cJobState::ContentLength() const
{
    return m_contentLength.load(std::memory_order_acquire);
}

int64_t cJobState::Received() const
{
    return m_received.load(std::memory_order_acquire);
}

const char* cJobState::Body() const
{
    return m_bufferBegin.load(std::memory_order_acquire);
}

void cJobState::PublishLength(int64_t length)
{
    m_contentLength.store(length, std::memory_order_release);
}

void cJobState::SetReceived(int64_t received)
{
    m_received.store(received, std::memory_order_release);
}

void cJobState::AddReceived(size_t size)
{
    m_received.fetch_add(static_cast<int64_t>(size), std::memory_order_release);
}

int32_t cJobState::OpenMemoryBody()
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

void cJobState::StoreInMemory(const char* data, size_t size)
{
    std::memcpy(m_bufferEnd, data, size);
    m_bufferEnd += size;
}

int32_t cJobState::Finish()
{
    if (m_inMemory)
    {
        *m_bufferEnd = 0;
        if (m_request.digestBody)
            // A memory body is at most SF_MEMORY_BODY_LIMIT bytes, so its length fits.
            m_request.digestBody(
                m_bufferBegin.load(std::memory_order_relaxed),
                static_cast<int32_t>(m_contentLength.load(std::memory_order_relaxed)));
    }
    else if (const int32_t code = m_store.Finish())
        return code;
    m_finished.store(true, std::memory_order_release);
    return 0;
}

void cJobState::Fail(int32_t code)
{
    m_store.Fail(code);
    m_error.store(code, std::memory_order_release);
}

void cJobState::DiscardPart()
{
    m_store.Discard();
    m_received.store(0, std::memory_order_release);
}
