#include "download/worker_pool.h"

#include "net/download_limits.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

cDownloadWorkerPool& cDownloadWorkerPool::Instance()
{
    // Never destroyed: a worker may still be waiting in it when the process ends.
    static cDownloadWorkerPool* const pool = new cDownloadWorkerPool();
    return *pool;
}

bool cDownloadWorkerPool::Run(cPoolTask& task)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_queue.push_back(&task);
        if (m_free > 0)
        {
            --m_free;
            m_wake.notify_one();
            return true;
        }
    }
    try
    {
        // Nobody waits for a worker or ends it.
        std::thread([this] { Loop(); }).detach();
        return true;
    }
    catch (const std::system_error&)
    {
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &task));
    return false;
}

void cDownloadWorkerPool::WaitDone(const cPoolTask& task)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_taskDone.wait(hold, [&task] { return task.workerDone; });
}

void cDownloadWorkerPool::Loop()
{
    std::unique_ptr<char[]> receiveBuffer;
    for (;;)
    {
        cPoolTask& task = NextTask();
        // Tried again for the next task when it could not be had.
        if (!receiveBuffer)
            receiveBuffer.reset(new (std::nothrow) char[SF_RECEIVE_BUFFER]);
        task.run(receiveBuffer.get());
        const std::function<void()> notifyEnd = task.notifyEnd;
        // Free before the owner hears of the end: Run takes the count down again when it
        // hands this worker (or another free one) the next task, so that no new thread is
        // made for a job that follows an end at once. The last touch of the task: its owner
        // may destroy it as soon as this returns.
        MarkDone(task);
        if (notifyEnd)
            notifyEnd();
    }
}

void cDownloadWorkerPool::MarkDone(cPoolTask& task)
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_free;
    task.workerDone = true;
    m_taskDone.notify_all();
}

cPoolTask& cDownloadWorkerPool::NextTask()
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait(hold, [this] { return !m_queue.empty(); });
    cPoolTask* task = m_queue.front();
    m_queue.pop_front();
    return *task;
}
