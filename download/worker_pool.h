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
class cPooledWork
{
public:
    // On the worker. `receiveBuffer` is the worker's SF_RECEIVE_BUFFER bytes, null when they
    // could not be had.
    virtual void RunOnWorker(char* receiveBuffer) = 0;
    // Taken on the worker after RunOnWorker, before the pool lets go of the work: how its owner
    // is told of the end, called once nothing touches the work any more.
    virtual std::function<void()> EndNotice() const = 0;

    // Written and read under the pool's lock only: no worker will touch the work again.
    bool workerDone = false;

protected:
    ~cPooledWork() = default;
};

class cDownloadWorkerPool
{
public:
    static cDownloadWorkerPool& Instance();

    // False when no worker could be had (a new thread could not be started); the work is
    // then not queued.
    bool Run(cPooledWork& work);
    // Waits until no worker will touch `work` again.
    void WaitDone(const cPooledWork& work);

private:
    cDownloadWorkerPool() = default;

    void Loop();
    // The worker is free again and done with `work`, in one step under the lock.
    void MarkDone(cPooledWork& work);
    // Waits until work is queued, and takes it.
    cPooledWork& NextWork();

    std::mutex m_lock;
    std::condition_variable m_wake;     // work was queued
    std::condition_variable m_workDone; // some work's workerDone was set
    std::deque<cPooledWork*> m_queue;
    int m_free = 0; // workers that will take queued work without a new thread
};
