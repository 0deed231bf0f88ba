// The native form of the player's proxy (download/proxy_route.h): a host build has no system
// setting to follow, so every route goes straight to the host.
#include "download/proxy_route.h"

cProxyRoute PlayerProxyRoute(std::string_view, std::string_view, uint16_t)
{
    return cProxyRoute{};
}
