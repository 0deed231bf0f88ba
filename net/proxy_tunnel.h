// A tunnel through an HTTP proxy (RFC 9110, 9.3.6): the CONNECT request for a destination and
// the reading of the proxy's answer, after which the connection carries the destination's own
// bytes (the TLS handshake). Also how the answers of a proxy that refuses read, for a CONNECT
// and for a plain request sent through it alike. Portable: the exchange makes the socket
// calls (win/), the rules are here, natively tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The whole CONNECT request for HOST:PORT, sent in one block.
std::string BuildConnectRequest(std::string_view host, uint16_t port);

// The code of an answer that a proxy gives for itself, read from its status line: 407
// SF_ERROR_PROXY_AUTH (it wants a sign-in, which the launcher does not give), 403
// SF_ERROR_PROXY_REFUSED, 5xx SF_ERROR_PROXY_GATEWAY (it could not reach the destination);
// 0 for every other status, which is the destination's to give. `response` begins with the
// status line ("HTTP/1.x NNN ...").
int32_t ProxyRefusalCode(std::string_view response);

// What the answer to a CONNECT has shown so far.
struct cTunnelAnswer
{
    // The answer's header is not whole yet: receive more.
    bool pending = false;
    // 0 once the tunnel is open (a 2xx status, nothing after its header); otherwise the
    // failure's code: ProxyRefusalCode's, or SF_ERROR_PROXY_REFUSED for any other status, for
    // bytes after the header, for an answer that is no HTTP answer, whose header passes
    // SF_HEADER_LIMIT or that the proxy cut short.
    int32_t error = 0;
};

// Reads the bytes the proxy has sent in answer to a CONNECT, all of them from the first. A
// proxy that closed the connection before its header was whole is told with `closed`.
cTunnelAnswer ReadTunnelAnswer(std::string_view received, bool closed);
