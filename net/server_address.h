// The addresses of the servers the launcher reaches, as a build setting gives them and as a
// download's address carries them. Portable: no Windows calls.
//
// A setting's entry is a bare host (today's form: plain HTTP on port 80, nothing before "/WIN/")
// or a whole address, "http://" or "https://", a host, an optional port and an optional path:
// "https://cdn.example.com:8443/games/varnobee". CMake refuses any other entry when the launcher
// is configured (cmake/LauncherVariant.cmake, launcher_address_problem, held to the same table
// of cases as ParseServerAddress by the tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The longest entry a setting may hold: a host name is at most 253 characters, and a path
// longer than what is left is no address a publisher types.
constexpr size_t SERVER_ADDRESS_MAX = 255;

constexpr uint16_t HTTP_DEFAULT_PORT = 80;
constexpr uint16_t HTTPS_DEFAULT_PORT = 443;

// One server of a setting, its parts checked.
struct cServerAddress
{
    bool secure = false; // https
    std::string host;
    uint16_t port = HTTP_DEFAULT_PORT;
    // "" or "/games/varnobee": for an update host without the slashes that end it, so that
    // "/WIN/" follows it; for the news page as written.
    std::string path;
};

// An entry of a setting: a bare host, or "http://" or "https://" (in any letter case), a host,
// ":PORT" (1 to 65535) when not the default, and a path of unreserved characters, "%XX" and
// "/". None for anything else: another scheme, a user name or password, a query or fragment,
// an empty host, more than SERVER_ADDRESS_MAX characters. `keepPath` keeps a path's final
// slashes (the news page's address is opened as written).
std::optional<cServerAddress> ParseServerAddress(std::string_view entry, bool keepPath = false);

// "http://host", "https://host:8443/games/varnobee": the scheme in lower case, the port only
// when it is not the scheme's default, then the path.
std::string AddressText(const cServerAddress& address);

// The news page of the LAUNCHER_NEWS_HOST setting: a bare host gives "http://HOST/launcher/",
// a whole address is the page itself ("/" when it has no path). None when the setting is no
// address.
std::optional<std::string> NewsPageAddress(std::string_view setting);

// A download's address as the exchange reads it: a scheme, the host and port to connect to,
// and the request target. The address is one the launcher made from a checked setting, so
// only the part before the path is read; the path goes out as it is, repeated slashes and
// percent signs included. An address without a scheme is a bare host's: "HOST/PATH" on plain
// HTTP, port 80.
struct cUrlParts
{
    bool secure = false;
    std::string host;
    uint16_t port = HTTP_DEFAULT_PORT;
    std::string path; // from the first "/" after the host; "" when there is none
    // The absolute form of the address, "http://" in front of one without a scheme.
    std::string absolute;

    // The Host field's value: the host, and ":PORT" when the port is not the default.
    std::string HostField() const;
    // "host:port", as a CONNECT request names the server.
    std::string Authority() const;
    // What tells one server from another for a kept connection: scheme, host and port.
    std::string Origin() const;
};

// False when the address names no host, or its port is not a number from 1 to 65535; `parts`
// is not to be used then.
bool SplitUrl(std::string_view url, cUrlParts& parts);
