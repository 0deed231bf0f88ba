#include "download/kept_connections.h"

#include <iterator>

cKeptConnections& cKeptConnections::Instance()
{
    // Never destroyed: a worker may still use it while the process ends.
    static cKeptConnections* const kept = new cKeptConnections();
    return *kept;
}

std::unique_ptr<cConnection> cKeptConnections::Take(const std::string& host)
{
    for (;;)
    {
        std::unique_ptr<cConnection> found;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // The most recently used first: it is the least likely to have timed out.
            for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it)
                if (it->host == host)
                {
                    found = std::move(it->connection);
                    m_idle.erase(std::next(it).base());
                    break;
                }
        }
        if (!found || !found->HasPendingInput())
            return found;
        // Closed here, outside the lock, by the owner's end.
    }
}

void cKeptConnections::Put(const std::string& host, std::unique_ptr<cConnection> connection)
{
    std::unique_ptr<cConnection> pushedOut;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_idle.size() >= KEPT_CONNECTIONS_MAX)
        {
            pushedOut = std::move(m_idle.front().connection);
            m_idle.pop_front();
        }
        m_idle.push_back(cIdle{host, std::move(connection)});
    }
}
