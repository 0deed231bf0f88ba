// A download's stop: asked for from any thread (another download failed, the window was
// closed), seen by every thread of the download between its steps, and carried into every
// wait on the network at once. Each connection the download holds is watched while it is
// held: a stop shuts it down (cConnection::ShutDown), which ends a receive that waits on it.
// A connection is watched only while it is the download's, never once it has been closed or
// given back to the kept pool, so a stop never reaches a connection another download holds.
//
// Threads: Request and Requested from any thread; Watch and Unwatch by the thread that holds
// the connection. One lock, held only for a list change or the shutdown calls.
#pragma once

#include "download/connection.h"

#include <atomic>
#include <mutex>
#include <vector>

class cJobStop
{
public:
    cJobStop() = default;
    cJobStop(const cJobStop&) = delete;
    cJobStop& operator=(const cJobStop&) = delete;

    // Sets the stop and shuts every watched connection down. Safe to call more than once.
    void Request();
    bool Requested() const { return m_requested.load(std::memory_order_acquire); }
    // A stop that came before the connection was watched reaches it at once.
    void Watch(cConnection& connection);
    void Unwatch(cConnection& connection);

private:
    std::atomic<bool> m_requested{false};
    std::mutex m_lock;
    std::vector<cConnection*> m_watched; // under m_lock
};

// Watches one connection for the life of the scope, or until End.
class cStopWatch
{
public:
    cStopWatch(cJobStop& stop, cConnection& connection) : m_stop(stop), m_connection(&connection)
    {
        m_stop.Watch(connection);
    }
    ~cStopWatch() { End(); }
    cStopWatch(const cStopWatch&) = delete;
    cStopWatch& operator=(const cStopWatch&) = delete;

    void End()
    {
        if (m_connection != nullptr)
            m_stop.Unwatch(*m_connection);
        m_connection = nullptr;
    }

private:
    cJobStop& m_stop;
    cConnection* m_connection;
};
