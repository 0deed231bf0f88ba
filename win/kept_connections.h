// Connections kept open between downloads: after an answer that leaves a connection at the
// start of the next one (http_response.h, MayReuseConnection), the exchange hands it here, and
// the next download for the same host takes it instead of connecting anew. Saves the round
// trip of the connection and the server's slow start for every file but the first on each.
//
// Threads: any worker may put and take; one lock guards the idle connections and is never
// held across a network call but the zero-wait look in Take. Idle connections are owned here
// and closed when the bound pushes them out; those still idle when the process ends end with it.
#pragma once

#include "win/critical_section.h"
#include "win/socket.h"

#include <cstddef>
#include <deque>
#include <string>

// More than any launcher keeps busy at once (LAUNCHER_CONNECTIONS is at most 16).
constexpr size_t KEPT_CONNECTIONS_MAX = 16;

class cKeptConnections
{
public:
    static cKeptConnections& Instance();

    // An idle connection to `host`, or INVALID_SOCKET. A connection the server has closed
    // meanwhile (readable with no answer asked for) is closed here and not handed out; one
    // closed at the very moment it is taken is found by the exchange's first receive.
    // `receiveLimit` becomes the receive time limit (SO_RCVTIMEO) the connection holds, so that
    // the exchange sets it only when it wants another (each setting is a round trip to the
    // wineserver under Wine); unchanged when none is handed out.
    SOCKET Take(const std::string& host, DWORD& receiveLimit);
    // Keeps a connection whose last answer was read to its end, with the receive time limit
    // it holds. The oldest idle one is closed when KEPT_CONNECTIONS_MAX are kept.
    void Put(const std::string& host, SOCKET connection, DWORD receiveLimit);

private:
    cKeptConnections() = default;

    struct cIdle
    {
        std::string host;
        SOCKET connection;
        DWORD receiveLimit;
    };
    // Windows Sockets stay started for the kept connections: each job's session ends with
    // the job, and the last one's clean-up would close every socket of the process, the idle
    // ones here included.
    cSocketsSession m_sockets;
    cCriticalSection m_lock;
    std::deque<cIdle> m_idle; // oldest first
};
