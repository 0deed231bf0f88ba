#include "download/part_flusher.h"

#include <system_error>

void cPartFlusher::Start(cPartFile& file)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_file = &file;
    m_unflushed = 0;
    m_stopping = false;
    m_flushing = false;
    m_failed = false;
    m_threadTried = false;
}

bool cPartFlusher::Written(size_t size)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_file == nullptr)
        return true;
    m_unflushed += static_cast<int64_t>(size);
    if (m_unflushed < PART_FLUSH_STEP)
        return !m_failed;
    if (!m_threadTried)
    {
        m_threadTried = true;
        try
        {
            m_thread = std::thread([this] { Run(); });
        }
        catch (const std::system_error&)
        {
        }
    }
    m_changed.notify_one();
    // A disk slower than the network: the writer waits for the flush under way rather than
    // let the page cache fill with the part.
    m_flushed.wait(hold, [this] { return !m_flushing || m_unflushed < PART_FLUSH_BACKLOG; });
    return !m_failed;
}

bool cPartFlusher::Stop()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_one();
    // Written starts the thread under the lock, and every writer is done before its owner
    // stops the flusher.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> hold(m_mutex);
    m_file = nullptr;
    return !m_failed;
}

void cPartFlusher::Run()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;)
    {
        m_changed.wait(hold, [this] { return m_stopping || m_unflushed >= PART_FLUSH_STEP; });
        if (m_stopping)
            return;
        m_unflushed = 0;
        m_flushing = true;
        cPartFile* const file = m_file;
        hold.unlock();
        const bool flushed = file->Flush();
        hold.lock();
        m_flushing = false;
        m_failed = m_failed || !flushed;
        m_flushed.notify_all();
    }
}
