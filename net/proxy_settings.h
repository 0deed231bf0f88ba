// The player's proxy as Windows holds it for the current user (Internet Options), and the
// decision it makes for one destination: straight to the host, or through which proxy server.
// Portable: the settings and the automatic configuration script's answer are read by the
// system's functions (win/proxy_settings_win.cpp); what they mean is decided here, natively
// tested.
//
// The forms are WinHTTP's and WinINet's:
//  - a server list: entries separated by ';' or blanks, each "[SCHEME=][http://]HOST[:PORT]".
//    An entry with "SCHEME=" serves that scheme only ("http=a:8080;https=b:8443"), one without
//    serves every scheme ("proxy:3128"); the port is 80 when none is written;
//  - a bypass list: entries separated by ';', ',' or blanks, each a host pattern with '*'
//    wildcards ("*.example.com", "10.0.*"), optionally with "SCHEME://" before it and ":PORT"
//    after it, letters compared without regard to case; "<local>" stands for every host name
//    without a dot.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// One proxy server.
struct cProxyServer
{
    std::string host;
    uint16_t port = 0;

    // "HOST:PORT", as the player's settings show it and the error box names it.
    std::string Name() const;
    bool operator==(const cProxyServer& other) const
    {
        return host == other.host && port == other.port;
    }
    bool operator!=(const cProxyServer& other) const { return !(*this == other); }
};

// Where a connection to one destination goes. No server: straight to the destination.
struct cProxyRoute
{
    std::optional<cProxyServer> server;

    bool Direct() const { return !server.has_value(); }
    bool operator==(const cProxyRoute& other) const { return server == other.server; }
};

// The current user's setting, as WinHttpGetIEProxyConfigForCurrentUser reads it.
struct cProxySettings
{
    // Find the automatic configuration script on the network (WPAD).
    bool autoDetect = false;
    // The automatic configuration script's address; empty for none.
    std::string scriptAddress;
    // The proxy server list set by hand, and its bypass list; empty for none.
    std::string servers;
    std::string bypass;

    bool UsesScript() const { return autoDetect || !scriptAddress.empty(); }
};

// The script's verdict for one address, as WinHttpGetProxyForUrl gives it: it ran and chose
// the servers of `servers` (empty: no proxy, "DIRECT"), with `bypass` as its bypass list; or
// it could not be found, fetched or run (`ran` false), and the settings set by hand apply.
struct cScriptAnswer
{
    bool ran = false;
    std::string servers;
    std::string bypass;
};

// The proxy for `scheme` ("http" or "https") in a server list: the first entry for that
// scheme, else the first entry for every scheme; none when the list has neither. Entries that
// name another protocol than plain HTTP for the proxy itself ("socks=", "https://"), or whose
// host is empty or port is not a number from 1 to 65535, are passed over.
std::optional<cProxyServer> ChooseProxyServer(std::string_view list, std::string_view scheme);

// True when an entry of the bypass list matches the destination.
bool IsProxyBypassed(std::string_view bypassList, std::string_view scheme, std::string_view host,
                     uint16_t port);

// The route to the destination under `settings`. `runScript` is asked only when the settings
// name a script or automatic detection; a script that did not run leaves the servers set by
// hand to decide, as Internet Explorer does. Any thread.
cProxyRoute DecideProxyRoute(const cProxySettings& settings, std::string_view scheme,
                             std::string_view host, uint16_t port,
                             const std::function<cScriptAnswer()>& runScript);
