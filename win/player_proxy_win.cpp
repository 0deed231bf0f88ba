// The Windows form of the player's proxy (download/proxy_route.h): the routes of the run,
// decided from the current user's setting through WinHTTP (win/proxy_settings_win.h).
#include "download/proxy_route.h"
#include "win/proxy_settings_win.h"

cProxyRoute PlayerProxyRoute(std::string_view scheme, std::string_view host, uint16_t port)
{
    return PlayerProxyRoutes().RouteTo(scheme, host, port);
}
