#include "net/proxy_tunnel.h"

#include "net/download_result.h"
#include "net/http_response.h"

namespace
{

// "HTTP/1.x NNN": the status code's three digits follow the protocol name and one blank.
constexpr size_t PROXY_STATUS_OFFSET = 9;

// The status code of a status line that begins "HTTP/", or 0 when it is none.
int StatusCodeOf(std::string_view response)
{
    if (response.size() < PROXY_STATUS_OFFSET + 3 || response.substr(0, 5) != "HTTP/" ||
        response[PROXY_STATUS_OFFSET - 1] != ' ')
        return 0;
    int code = 0;
    for (size_t i = PROXY_STATUS_OFFSET; i < PROXY_STATUS_OFFSET + 3; ++i)
    {
        if (response[i] < '0' || response[i] > '9')
            return 0;
        code = code * 10 + (response[i] - '0');
    }
    return code;
}

} // namespace

std::string BuildConnectRequest(std::string_view host, uint16_t port)
{
    const std::string target = std::string(host) + ":" + std::to_string(port);
    // HTTP/1.1, which defines CONNECT with its Host field; the proxy's answer is read up to
    // its blank line only, so no body framing of that version is met.
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
           "\r\nUser-Agent: QuelmoUpdater\r\n\r\n";
}

int32_t ProxyRefusalCode(std::string_view response)
{
    const int code = StatusCodeOf(response);
    if (code == 407)
        return SF_ERROR_PROXY_AUTH;
    if (code == 403)
        return SF_ERROR_PROXY_REFUSED;
    if (code >= 500 && code <= 599)
        return SF_ERROR_PROXY_GATEWAY;
    return 0;
}

cTunnelAnswer ReadTunnelAnswer(std::string_view received, bool closed)
{
    cTunnelAnswer answer;
    const std::string_view bounded = received.substr(0, SF_HEADER_LIMIT);
    const size_t headerEnd = FindHeaderEnd(bounded);
    if (headerEnd == std::string_view::npos)
    {
        // The status line may already say what the rest of the header cannot change.
        const int32_t refusal = ProxyRefusalCode(received);
        if (closed || received.size() >= SF_HEADER_LIMIT || refusal != 0)
            answer.error = refusal != 0 ? refusal : SF_ERROR_PROXY_REFUSED;
        else
            answer.pending = true;
        return answer;
    }
    const int code = StatusCodeOf(received);
    if (code >= 200 && code <= 299)
    {
        // The destination speaks only after the launcher: a proxy that sends anything more
        // has put bytes of its own into the tunnel.
        if (received.size() != headerEnd)
            answer.error = SF_ERROR_PROXY_REFUSED;
        return answer;
    }
    const int32_t refusal = ProxyRefusalCode(received);
    answer.error = refusal != 0 ? refusal : SF_ERROR_PROXY_REFUSED;
    return answer;
}
