#include "net/proxy_settings.h"

#include "product/ascii_case.h"

#include <charconv>

namespace
{

constexpr uint16_t PROXY_DEFAULT_PORT = 80;

bool IsListSeparator(char c, std::string_view separators)
{
    return separators.find(c) != std::string_view::npos;
}

// Calls `visit` with each non-empty entry of a list whose entries end at any of `separators`.
template <typename tVisit>
void ForEachEntry(std::string_view list, std::string_view separators, tVisit visit)
{
    size_t at = 0;
    while (at < list.size())
    {
        size_t end = at;
        while (end < list.size() && !IsListSeparator(list[end], separators))
            ++end;
        if (end > at && !visit(list.substr(at, end - at)))
            return;
        at = end + 1;
    }
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// A port written in decimal, 1 to 65535, the whole of `text`.
std::optional<uint16_t> ReadPort(std::string_view text)
{
    unsigned value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// "HOST[:PORT]" as one proxy server; none when the host is empty or the port is no port.
std::optional<cProxyServer> ReadServer(std::string_view text)
{
    cProxyServer server;
    server.port = PROXY_DEFAULT_PORT;
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos)
    {
        const std::optional<uint16_t> port = ReadPort(text.substr(colon + 1));
        if (!port)
            return std::nullopt;
        server.port = *port;
        text = text.substr(0, colon);
    }
    // Nothing after the host: a path or a slash left over from an address ("http://p:80/").
    if (text.empty() || text.find('/') != std::string_view::npos)
        return std::nullopt;
    server.host = std::string(text);
    return server;
}

// '*' stands for any run of characters, every other character for itself in any letter case.
// Iterative, with one place to come back to: linear in practice, quadratic at worst, on a host
// name of at most a few hundred bytes.
bool MatchesWildcard(std::string_view pattern, std::string_view text)
{
    size_t p = 0;
    size_t t = 0;
    size_t starAt = std::string_view::npos;
    size_t resumeAt = 0;
    while (t < text.size())
        if (p < pattern.size() && pattern[p] == '*')
        {
            starAt = p++;
            resumeAt = t;
        }
        else if (p < pattern.size() && LowerAscii(pattern[p]) == LowerAscii(text[t]))
        {
            ++p;
            ++t;
        }
        else if (starAt != std::string_view::npos)
        {
            p = starAt + 1;
            t = ++resumeAt;
        }
        else
            return false;
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool MatchesBypassEntry(std::string_view entry, std::string_view scheme, std::string_view host,
                        uint16_t port)
{
    if (EqualNoCase(entry, "<local>"))
        return host.find('.') == std::string_view::npos;
    const size_t schemeEnd = entry.find("://");
    if (schemeEnd != std::string_view::npos)
    {
        if (!EqualNoCase(entry.substr(0, schemeEnd), scheme))
            return false;
        entry.remove_prefix(schemeEnd + 3);
    }
    const size_t colon = entry.rfind(':');
    if (colon != std::string_view::npos)
    {
        const std::optional<uint16_t> entryPort = ReadPort(entry.substr(colon + 1));
        if (!entryPort || *entryPort != port)
            return false;
        entry = entry.substr(0, colon);
    }
    if (entry.empty())
        return false;
    // ".example.com" is how many lists write "every host below example.com".
    if (entry.front() == '.')
        return MatchesWildcard(std::string("*") + std::string(entry), host);
    return MatchesWildcard(entry, host);
}

} // namespace

std::string cProxyServer::Name() const
{
    return host + ":" + std::to_string(port);
}

std::optional<cProxyServer> ChooseProxyServer(std::string_view list, std::string_view scheme)
{
    std::optional<cProxyServer> forScheme;
    std::optional<cProxyServer> forEvery;
    ForEachEntry(list, "; \t\r\n",
                 [&](std::string_view entry)
                 {
                     bool everyScheme = true;
                     const size_t equals = entry.find('=');
                     if (equals != std::string_view::npos)
                     {
                         if (!EqualNoCase(entry.substr(0, equals), scheme))
                             return true;
                         everyScheme = false;
                         entry.remove_prefix(equals + 1);
                     }
                     const size_t schemeEnd = entry.find("://");
                     if (schemeEnd != std::string_view::npos)
                     {
                         // The proxy itself is spoken to in plain HTTP; a SOCKS or TLS proxy is not
                         // one.
                         if (!EqualNoCase(entry.substr(0, schemeEnd), "http"))
                             return true;
                         entry.remove_prefix(schemeEnd + 3);
                     }
                     const std::optional<cProxyServer> server = ReadServer(entry);
                     if (!server)
                         return true;
                     if (!everyScheme && !forScheme)
                         forScheme = server;
                     if (everyScheme && !forEvery)
                         forEvery = server;
                     return !forScheme.has_value();
                 });
    return forScheme ? forScheme : forEvery;
}

bool IsProxyBypassed(std::string_view bypassList, std::string_view scheme, std::string_view host,
                     uint16_t port)
{
    bool bypassed = false;
    ForEachEntry(bypassList, ";, \t\r\n",
                 [&](std::string_view entry)
                 {
                     bypassed = MatchesBypassEntry(entry, scheme, host, port);
                     return !bypassed;
                 });
    return bypassed;
}

cProxyRoute DecideProxyRoute(const cProxySettings& settings, std::string_view scheme,
                             std::string_view host, uint16_t port,
                             const std::function<cScriptAnswer()>& runScript)
{
    std::string_view servers = settings.servers;
    std::string_view bypass = settings.bypass;
    cScriptAnswer answer;
    if (settings.UsesScript())
    {
        answer = runScript();
        if (answer.ran)
        {
            servers = answer.servers;
            bypass = answer.bypass;
        }
    }
    cProxyRoute route;
    if (servers.empty() || IsProxyBypassed(bypass, scheme, host, port))
        return route;
    route.server = ChooseProxyServer(servers, scheme);
    return route;
}
