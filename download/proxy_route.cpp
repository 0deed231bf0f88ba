#include "download/proxy_route.h"

#include "net/download_limits.h"
#include "net/download_result.h"
#include "net/proxy_tunnel.h"

#include <chrono>

namespace
{

uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The most one receive of a CONNECT's answer takes: the answer is a status line and a few
// fields, and nothing may follow it that the tunnel's TLS should have had.
constexpr size_t TUNNEL_ANSWER_PIECE = 1024;

} // namespace

int32_t ProxyConnectCode(int32_t code)
{
    switch (code)
    {
    case SF_ERROR_RESOLVE:
    case SF_ERROR_CONNECT:
    case SF_ERROR_TIMEOUT:
        return SF_ERROR_PROXY_CONNECT;
    default:
        return code;
    }
}

int32_t OpenProxyTunnel(cConnection& connection, std::string_view host, uint16_t port,
                        const cStopTest& stopRequested)
{
    const std::string request = BuildConnectRequest(host, port);
    // A send that fails shows at the first receive as well; a proxy that took the connection
    // and cannot take a hundred bytes is one that cannot be reached.
    if (!connection.Send(request.data(), request.size()))
        return stopRequested() ? SF_ERROR_STOPPED : SF_ERROR_PROXY_CONNECT;
    const uint64_t deadline = NowMs() + SF_HEADER_TIMEOUT_MS;
    std::string answer;
    char piece[TUNNEL_ANSWER_PIECE];
    for (;;)
    {
        const uint64_t now = NowMs();
        if (now >= deadline)
            return SF_ERROR_PROXY_CONNECT;
        const cReceived received =
            connection.Receive(piece, sizeof(piece), static_cast<uint32_t>(deadline - now));
        if (stopRequested())
            return SF_ERROR_STOPPED;
        if (received.count < 0)
            return SF_ERROR_PROXY_CONNECT;
        answer.append(piece, static_cast<size_t>(received.count));
        const cTunnelAnswer read = ReadTunnelAnswer(answer, received.count == 0);
        if (!read.pending)
            return read.error;
    }
}
