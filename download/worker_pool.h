// Worker threads kept from one download to the next. Under Wine creating and joining a thread
// costs about 2 ms, more in a process that has loaded many libraries (each is told of every
// thread that starts and ends), against 1.5 ms for a whole exchange with a server on
// loopback. A job goes to a free worker, or to a new one when none is free, so jobs never
// wait for each other, and there are never more workers than jobs that ran at once. Workers
// are never ended: they wait for the next job until the process ends, and a job abandoned
// while it runs keeps its worker until it is done.
//
// Each worker keeps one receive buffer of SF_RECEIVE_BUFFER bytes for all its jobs: under
// Wine a new block of that size is touched page by page by the system's checks of the first
// receives into it, several hundred page faults a file.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// What the pool runs: a download job as its worker sees it.
struct cPoolTask
{
    // On the worker. Its argument is the worker's SF_RECEIVE_BUFFER bytes, null when they
    // could not be had.
    std::function<void(char* receiveBuffer)> run;
    // How the task's owner is told of its end: called on the worker once nothing touches the
    // task any more (copied before the pool lets go of it). May be empty.
    std::function<void()> notifyEnd;
    // Written and read under the pool's lock only: no worker will touch the task again.
    bool workerDone = false;
};

class cDownloadWorkerPool
{
public:
    static cDownloadWorkerPool& Instance();

    // False when no worker could be had (a new thread could not be started); the task is
    // then not queued.
    bool Run(cPoolTask& task);
    // Waits until no worker will touch `task` again.
    void WaitDone(const cPoolTask& task);

private:
    cDownloadWorkerPool() = default;

    void Loop();
    // The worker is free again and done with `task`, in one step under the lock.
    void MarkDone(cPoolTask& task);
    // Waits until a task is queued, and takes it.
    cPoolTask& NextTask();

    std::mutex m_lock;
    std::condition_variable m_wake;     // a task was queued
    std::condition_variable m_taskDone; // some task's workerDone was set
    std::deque<cPoolTask*> m_queue;
    int m_free = 0; // workers that will take a queued task without a new thread
};
