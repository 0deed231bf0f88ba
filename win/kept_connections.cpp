#include "win/kept_connections.h"

#include <iterator>

namespace
{

// True when a receive would not wait: the server closed the connection (or sent bytes nobody
// asked for). Either way it cannot carry the next answer.
bool HasPendingInput(SOCKET s)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval none{0, 0};
    return select(0, &readable, nullptr, nullptr, &none) != 0;
}

} // namespace

cKeptConnections& cKeptConnections::Instance()
{
    // Never destroyed: a worker may still use it while the process ends.
    static cKeptConnections* const kept = new cKeptConnections();
    return *kept;
}

SOCKET cKeptConnections::Take(const std::string& host, DWORD& receiveLimit)
{
    for (;;)
    {
        SOCKET found = INVALID_SOCKET;
        DWORD limit = 0;
        {
            cCriticalSectionLock hold(m_lock);
            // The most recently used first: it is the least likely to have timed out.
            for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it)
                if (it->host == host)
                {
                    found = it->connection;
                    limit = it->receiveLimit;
                    m_idle.erase(std::next(it).base());
                    break;
                }
        }
        if (found == INVALID_SOCKET)
            return INVALID_SOCKET;
        if (!HasPendingInput(found))
        {
            receiveLimit = limit;
            return found;
        }
        closesocket(found);
    }
}

void cKeptConnections::Put(const std::string& host, SOCKET connection, DWORD receiveLimit)
{
    SOCKET pushedOut = INVALID_SOCKET;
    {
        cCriticalSectionLock hold(m_lock);
        if (m_idle.size() >= KEPT_CONNECTIONS_MAX)
        {
            pushedOut = m_idle.front().connection;
            m_idle.pop_front();
        }
        m_idle.push_back(cIdle{host, connection, receiveLimit});
    }
    if (pushedOut != INVALID_SOCKET)
        closesocket(pushedOut);
}
