/*
 * Passes a fixed set of buffers round between the caller and one writing thread: Next takes a free
 * one, Write queues it filled, and Run writes the oldest and puts it back on the free list. One
 * mutex guards both lists and the ending flag, and one condition variable announces changes to
 * both sides, so each waiter tests its own condition again.
 */
#include "tools/side_writer.h"

#include <new>
#include <system_error>

cSideWriter::cSideWriter(std::ofstream& out, size_t buffers, size_t bufferSize) : m_out(out)
{
    // A failed allocation returns before the thread starts, so Started answers false even when
    // some buffers were had.
    for (size_t i = 0; i < buffers; ++i)
    {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
        if (!buffer)
            return;
        m_free.push_back(buffer.get());
        m_buffers.push_back(std::move(buffer));
    }
    try
    {
        m_thread = std::thread([this] { Run(); });
    }
    catch (const std::system_error&)
    {
        // Not started: the caller writes inline.
    }
}

cSideWriter::~cSideWriter()
{
    Finish();
}

char* cSideWriter::Next()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return !m_free.empty(); });
    char* buffer = m_free.back();
    m_free.pop_back();
    return buffer;
}

void cSideWriter::Write(char* buffer, size_t size)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_queue.emplace_back(buffer, size);
    }
    m_changed.notify_all();
}

bool cSideWriter::Finish()
{
    // A second call, such as the destructor's after an explicit Finish, has nothing to join and
    // repeats the result.
    if (m_thread.joinable())
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    return !m_failed;
}

void cSideWriter::Run()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;)
    {
        m_changed.wait(hold, [this] { return m_ending || !m_queue.empty(); });
        if (m_queue.empty())
            return; // ending, everything written
        const auto [buffer, size] = m_queue.front();
        m_queue.pop_front();
        hold.unlock();
        // After a failed write the rest is only given back: the copy is refused as a whole.
        if (!m_failed)
            m_out.write(buffer, static_cast<std::streamsize>(size));
        const bool failed = !m_out;
        hold.lock();
        m_failed = m_failed || failed;
        m_free.push_back(buffer);
        m_changed.notify_all();
    }
}
