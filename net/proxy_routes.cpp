/*
 * Builds one text key per destination and answers from the kept routes, asking m_decide only on a
 * miss.
 */
#include "net/proxy_routes.h"

#include "product/ascii_case.h"

cProxyRoute cProxyRoutes::RouteTo(std::string_view scheme, std::string_view host, uint16_t port)
{
    std::string key;
    key.reserve(scheme.size() + host.size() + 10);
    for (const char c : scheme)
        key += LowerAscii(c);
    key += "://";
    for (const char c : host)
        key += LowerAscii(c);
    key += ":" + std::to_string(port);
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto kept = m_routes.find(key);
    if (kept != m_routes.end())
        return kept->second;
    // Runs with m_lock held, so m_decide must not call RouteTo; if it throws, nothing is kept.
    cProxyRoute route = m_decide(scheme, host, port);
    m_routes.emplace(std::move(key), route);
    return route;
}
