// The player's proxy on the way to an update host: the route a connection takes (the
// platform's decision from the player's setting, net/proxy_settings.h, made once per
// destination and run), and a connection opened along it: straight to the host; to the proxy
// for a plain HTTP request, which the proxy forwards (the request is in absolute form already);
// or through the proxy's tunnel (CONNECT) for an HTTPS host, the TLS then running inside it to
// the host itself. Portable: the sockets are the connection seam's (download/connection.h).
#pragma once

#include "download/connection.h"
#include "net/proxy_settings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The route to SCHEME://HOST:PORT for this run. The platform's: on Windows the player's proxy
// setting, read through WinHTTP (win/proxy_settings_win.cpp); the native form goes straight.
// Any thread.
cProxyRoute PlayerProxyRoute(std::string_view scheme, std::string_view host, uint16_t port);

// Asks the proxy at the other end of `connection` for a tunnel to HOST:PORT and reads its
// answer, within SF_HEADER_TIMEOUT_MS, looking at `stopRequested` after each receive. 0 once
// the tunnel is open, with nothing of the proxy's left unread; else SF_ERROR_STOPPED, or the
// proxy's refusal (net/proxy_tunnel.h; a proxy that does not answer in time, or whose
// connection fails, is SF_ERROR_PROXY_CONNECT).
int32_t OpenProxyTunnel(cConnection& connection, std::string_view host, uint16_t port,
                        const cStopTest& stopRequested);

// The result code of a connection to the proxy itself that could not be made: its name not
// found, the connection refused or not made in time are SF_ERROR_PROXY_CONNECT; the others
// (no socket, a stop) stay as they are.
int32_t ProxyConnectCode(int32_t code);
