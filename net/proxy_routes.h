// The routes of one run: the proxy decision (net/proxy_settings.h) is made once for each
// destination, the first time a connection to it is wanted, and kept for the rest of the run,
// so that the many files of one host never ask the system (or its configuration script) again.
//
// Threads: any worker may ask. One lock guards the kept routes and is held while a decision is
// made, so that workers asking for the same new destination at once wait for the one decision
// rather than each making it; a decision is made a few times a run, one per update host.
#pragma once

#include "net/proxy_settings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

class cProxyRoutes
{
public:
    using tDecide =
        std::function<cProxyRoute(std::string_view scheme, std::string_view host, uint16_t port)>;

    explicit cProxyRoutes(tDecide decide) : m_decide(std::move(decide)) {}

    cProxyRoutes(const cProxyRoutes&) = delete;
    cProxyRoutes& operator=(const cProxyRoutes&) = delete;

    // The route to SCHEME://HOST:PORT, decided by the first call for it. Host names compare
    // without regard to letter case, as the system's name lookup does.
    cProxyRoute RouteTo(std::string_view scheme, std::string_view host, uint16_t port);

private:
    const tDecide m_decide;
    std::mutex m_lock;
    std::map<std::string, cProxyRoute> m_routes;
};
