// Connections kept open between downloads: after an answer that leaves a connection at the
// start of the next one (net/http_response.h, MayReuseConnection), the fetch hands it here,
// and the next fetch for the same host takes it instead of connecting anew. Saves the round
// trip of the connection and the server's slow start for every file but the first on each.
//
// Threads: any worker may put and take; one lock guards the idle connections and is never
// held across a network call. Idle connections are owned here and closed when the bound
// pushes them out; those still idle when the process ends end with it.
#pragma once

#include "download/connection.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// More than any launcher keeps busy at once (LAUNCHER_CONNECTIONS is at most 16).
constexpr size_t KEPT_CONNECTIONS_MAX = 16;

class cKeptConnections
{
public:
    static cKeptConnections& Instance();

    // An idle connection to `host`, or null. A connection the server has closed meanwhile
    // (HasPendingInput) is closed here and not handed out; one closed at the very moment it
    // is taken is found by the fetch's first receive.
    std::unique_ptr<cConnection> Take(const std::string& host);
    // Keeps a connection whose last answer was read to its end. The oldest idle one is closed
    // when KEPT_CONNECTIONS_MAX are kept.
    void Put(const std::string& host, std::unique_ptr<cConnection> connection);

private:
    cKeptConnections() = default;

    struct cIdle
    {
        std::string host;
        std::unique_ptr<cConnection> connection;
    };
    std::mutex m_lock;
    std::deque<cIdle> m_idle; // oldest first
};
