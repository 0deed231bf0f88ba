// The request a download job sends, built from its address (host, then a path beginning
// with "/"; no scheme, no port). Portable: no Windows calls.
#pragma once

#include "net/http_range.h"

#include <string>
#include <string_view>

// Everything after the Host line: the three fixed fields and the blank line, 73 bytes. The
// request stays HTTP/1.0, whose answers are never chunked, and asks the server to keep the
// connection open for the next file; a server that does not agree closes it as before.
constexpr std::string_view HTTP_REQUEST_TAIL =
    "\r\nConnection: keep-alive\r\nPragma: no-cache\r\nUser-Agent: QuelmoUpdater\r\n\r\n";

// The host of an address: the text before the first "/", or the whole address.
std::string HostOfAddress(std::string_view url);

// The whole GET request for an address. The address goes out unchanged, repeated slashes
// and percent signs included, in the absolute form of the request line. A requested range
// adds its Range field right after the Host line.
std::string BuildRequest(std::string_view url, const cResumeRange& range = {});
