// The request a download job sends, built from its address (net/server_address.h: a whole
// "http://" or "https://" address, or a bare host's "HOST/PATH"). Portable: no Windows calls.
#pragma once

#include "net/http_range.h"
#include "net/server_address.h"

#include <string>
#include <string_view>

// Everything after the Host line (and a range request's Range line): the three fixed fields
// and the blank line, 73 bytes. A plain request stays HTTP/1.0, whose answers are never
// chunked, and asks the server to keep the connection open for the next file; a server that
// does not agree closes it as before.
constexpr std::string_view HTTP_REQUEST_TAIL =
    "\r\nConnection: keep-alive\r\nPragma: no-cache\r\nUser-Agent: QuelmoUpdater\r\n\r\n";

// The whole GET request for an address. Plain HTTP names the whole address in the request line
// (its absolute form, which a proxy needs and every server accepts); HTTPS names the path alone,
// as a server expects inside its own TLS connection. The path goes out unchanged, repeated
// slashes and percent signs included. The Host field carries the port when it is not the
// scheme's default. A requested range adds its Range field right after the Host line, and goes
// out as HTTP/1.1: lighttpd ignores Range on an HTTP/1.0 request and sends the whole file. Its
// answer must still be exactly the range, framed by its length; a chunked one is refused
// (net/http_response.h).
std::string BuildRequest(const cUrlParts& url, const cResumeRange& range = {});
// The same for an address as text; an address SplitUrl refuses gives "".
std::string BuildRequest(std::string_view url, const cResumeRange& range = {});
