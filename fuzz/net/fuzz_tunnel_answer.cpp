// Fuzz entry point of the reader of a proxy's answer to CONNECT: the input is what the proxy
// sends, fed to the reader as a tunnel's exchange would, all bytes so far at each receive, in
// pieces whose size the input's first byte chooses, the connection closed after the last.
// Checked on every input, because the tunnel's TLS handshake starts on what it accepts:
//  - an answer is pending only while the connection is open and the header not yet whole,
//    and a pending answer carries no failure;
//  - a tunnel opens only on a 2xx status line, no refusal code read from it, and exactly at
//    the end of the header: one byte more from the proxy is refused, so no byte of the proxy's
//    own ever reaches the handshake;
//  - once the reader has refused, more bytes or the close never turn the refusal into a tunnel.
#include "fuzz/fuzz_require.h"
#include "net/http_response.h"
#include "net/proxy_tunnel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t pieceSize = 1 + static_cast<size_t>(data[0]) * 13;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    size_t received = 0;
    bool refused = false;
    while (received < input.size() || received == 0)
    {
        received = std::min(input.size(), received + pieceSize);
        const bool closed = received == input.size();
        const std::string_view soFar = input.substr(0, received);
        const cTunnelAnswer answer = ReadTunnelAnswer(soFar, closed);
        Require(!answer.pending || (answer.error == 0 && !closed), "pending only while open");
        if (refused)
        {
            Require(!answer.pending && answer.error != 0, "a refusal stays a refusal");
            if (closed)
                break;
            continue;
        }
        if (answer.pending)
        {
            if (closed)
                break;
            continue;
        }
        if (answer.error != 0)
        {
            refused = true;
            if (closed)
                break;
            continue;
        }
        // The tunnel opens.
        Require(soFar.size() >= 12 && soFar.substr(0, 5) == "HTTP/" && soFar[9] == '2',
                "a tunnel opens on a 2xx status line");
        Require(ProxyRefusalCode(soFar) == 0, "no refusal read from an opening answer");
        Require(FindHeaderEnd(soFar.substr(0, SF_HEADER_LIMIT)) == soFar.size(),
                "a tunnel opens exactly at the end of the header");
        if (received < input.size())
        {
            const cTunnelAnswer more = ReadTunnelAnswer(input.substr(0, received + 1), false);
            Require(!more.pending && more.error != 0, "a byte of the proxy's own is refused");
        }
        break;
    }
    return 0;
}
