#include "download/job_stop.h"

#include <algorithm>

void cJobStop::Request()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_requested.store(true, std::memory_order_release);
    for (cConnection* connection : m_watched)
        connection->ShutDown();
}

void cJobStop::Watch(cConnection& connection)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_watched.push_back(&connection);
    if (m_requested.load(std::memory_order_acquire))
        connection.ShutDown();
}

void cJobStop::Unwatch(cConnection& connection)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), &connection), m_watched.end());
}
