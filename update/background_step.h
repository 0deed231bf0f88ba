// One piece of work on a thread of its own, which the owner's thread polls instead of waiting
// for it: the end of an update, whose writes wait on the disk, runs so while the window keeps
// answering.
//
// Threads: Start, Done, Wait and the destructor on the owner's thread. The work runs on the
// step's thread; what it writes may be read by the owner once Done() has answered true (set
// with release ordering after the work returned) or Wait() has returned.
#pragma once

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

class cBackgroundStep
{
public:
    cBackgroundStep() = default;
    // Waits for the work: what it touches belongs to the owner.
    ~cBackgroundStep() { Wait(); }
    cBackgroundStep(const cBackgroundStep&) = delete;
    cBackgroundStep& operator=(const cBackgroundStep&) = delete;

    // Runs `work` on a new thread, then `done` there, which must be safe from any thread (it
    // tells the owner to look again). With no thread to be had the work runs here, before
    // Start returns, and `done` is not called: Done() answers true at once.
    void Start(std::function<void()> work, std::function<void()> done)
    {
        Wait();
        m_work = std::move(work);
        m_notify = std::move(done);
        m_done.store(false, std::memory_order_relaxed);
        try
        {
            m_thread = std::thread(
                [this]
                {
                    m_work();
                    m_done.store(true, std::memory_order_release);
                    if (m_notify)
                        m_notify();
                });
        }
        catch (const std::system_error&)
        {
            m_work();
            m_done.store(true, std::memory_order_release);
        }
    }
    bool Done() const { return m_done.load(std::memory_order_acquire); }
    // Waits until the work has returned; at once when none was started.
    void Wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::function<void()> m_work;
    std::function<void()> m_notify;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
