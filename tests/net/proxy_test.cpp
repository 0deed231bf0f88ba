// The player's proxy decided without a network: the server lists and bypass lists in the forms
// Windows stores them, the decision with and without a configuration script, the routes kept
// for a run, and the tunnel's request and answers.
#include "net/download_limits.h"
#include "net/download_result.h"
#include "net/http_response.h"
#include "net/proxy_routes.h"
#include "net/proxy_settings.h"
#include "net/proxy_tunnel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Turns a chosen server into text so that the tables can hold plain strings: an empty optional
// becomes "none", anything else the host and port that Name() joins, such as "proxy.example:80".
std::string Shown(const std::optional<cProxyServer>& server)
{
    return server ? server->Name() : "none";
}

TEST(ChooseProxyServer, ReadsTheFormsWindowsStores)
{
    struct Case
    {
        const char* list;
        const char* scheme;
        const char* expected;
    };
    const Case cases[] = {
        // "Use the same proxy server for all protocols".
        {"proxy.example:3128", "http", "proxy.example:3128"},
        {"proxy.example:3128", "https", "proxy.example:3128"},
        {"proxy.example", "http", "proxy.example:80"},
        {"http://proxy.example:8080", "https", "proxy.example:8080"},
        // One server for each protocol.
        {"http=a.example:8080;https=b.example:8443;ftp=c.example:21", "http", "a.example:8080"},
        {"http=a.example:8080;https=b.example:8443;ftp=c.example:21", "https", "b.example:8443"},
        {"HTTPS=b.example:8443", "https", "b.example:8443"},
        {"https=http://b.example:8443", "https", "b.example:8443"},
        // A scheme without a server of its own.
        {"http=a.example:8080", "https", "none"},
        {"socks=s.example:1080", "http", "none"},
        // An entry for the scheme wins over one for every scheme, wherever it stands.
        {"every.example:1;https=b.example:2", "https", "b.example:2"},
        {"every.example:1;https=b.example:2", "http", "every.example:1"},
        // Separated by blanks, as WinHTTP also writes them; the first usable entry serves.
        {"a.example:1 b.example:2", "http", "a.example:1"},
        {" ;; a.example:1 ;", "http", "a.example:1"},
        // Proxies that are not spoken to in plain HTTP, and entries that name no server.
        {"socks://s.example:1080;b.example:2", "http", "b.example:2"},
        {"https://t.example:443", "http", "none"},
        {"a.example:0;b.example:65536;c.example:x;:80;d.example:", "http", "none"},
        {"a.example:65535", "http", "a.example:65535"},
        {"http://p.example:80/", "http", "none"},
        {"", "http", "none"},
    };
    for (const Case& c : cases)
    {
        // The rows share one expectation, so the trace is what tells which list and scheme failed.
        SCOPED_TRACE(std::string(c.list) + " for " + c.scheme);
        EXPECT_EQ(Shown(ChooseProxyServer(c.list, c.scheme)), c.expected);
    }
}

TEST(IsProxyBypassed, MatchesWildcardsLocalNamesSchemesAndPorts)
{
    struct Case
    {
        const char* list;
        const char* scheme;
        const char* host;
        uint16_t port;
        bool expected;
    };
    const Case cases[] = {
        {"<local>", "http", "intranet", 80, true},
        {"<local>", "http", "updates.example.com", 80, false},
        {"<LOCAL>", "https", "intranet", 443, true},
        {"<local>", "http", "10.0.0.1", 80, false},
        {"*.example.com", "http", "updates.example.com", 80, true},
        {"*.example.com", "http", "a.b.example.com", 80, true},
        {"*.example.com", "http", "example.com", 80, false},
        {"*.example.com", "http", "updates.example.com.evil", 80, false},
        {"*.EXAMPLE.com", "http", "Updates.Example.COM", 80, true},
        {".example.com", "http", "updates.example.com", 80, true},
        {"updates.example.com", "http", "updates.example.com", 80, true},
        {"updates.example.com", "http", "cdn.updates.example.com", 80, false},
        {"10.0.*", "http", "10.0.3.4", 80, true},
        {"10.0.*", "http", "110.0.3.4", 80, false},
        {"*", "http", "anything", 80, true},
        {"u*s.*.com", "http", "updates.example.com", 80, true},
        {"u*s.*.com", "http", "update.example.org", 80, false},
        {"*a*a*a*b", "http", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 80, false},
        // A scheme or a port narrows the entry.
        {"https://*.example.com", "https", "a.example.com", 443, true},
        {"https://*.example.com", "http", "a.example.com", 80, false},
        {"*.example.com:8443", "https", "a.example.com", 8443, true},
        {"*.example.com:8443", "https", "a.example.com", 443, false},
        // Several entries, in the separators the settings use.
        {"*.corp;<local>", "http", "intranet", 80, true},
        {"a.example, b.example", "http", "b.example", 80, true},
        {"a.example b.example", "http", "c.example", 80, false},
        {"", "http", "intranet", 80, false},
        {";;", "http", "intranet", 80, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.list) + " for " + c.scheme + "://" + c.host + ":" +
                     std::to_string(c.port));
        EXPECT_EQ(IsProxyBypassed(c.list, c.scheme, c.host, c.port), c.expected);
    }
}

TEST(DecideProxyRoute, FollowsTheSettingsAndTheScript)
{
    // Left at its defaults this answer stands for a script that couldn't be fetched or run, and
    // the decision then goes on to the manual servers.
    const cScriptAnswer notRun;
    // Differs from notRun only in the ran flag; its server list is empty in the same way. The flag
    // alone makes the result "none" where notRun leads to p.example:3128.
    cScriptAnswer direct;
    direct.ran = true;
    cScriptAnswer viaScript;
    viaScript.ran = true;
    viaScript.servers = "script.example:8080";
    struct Case
    {
        const char* what;
        bool autoDetect;
        const char* scriptAddress;
        const char* servers;
        const char* bypass;
        const cScriptAnswer* answer;
        const char* expected;
        // Whether the script callback has to be called at all. With neither detection nor a script
        // address set, the decision must be made without it.
        bool scriptAsked;
    };
    const Case cases[] = {
        {"no proxy", false, "", "", "", &notRun, "none", false},
        {"a server", false, "", "p.example:3128", "", &notRun, "p.example:3128", false},
        {"a server, bypassed", false, "", "p.example:3128", "*.varnobee.test", &notRun, "none",
         false},
        {"a server for another scheme", false, "", "https=p.example:3128", "", &notRun, "none",
         false},
        {"a bypass list alone", false, "", "", "<local>", &notRun, "none", false},
        {"the script chooses", false, "http://pac/proxy.pac", "", "", &viaScript,
         "script.example:8080", true},
        {"the script over a server", false, "http://pac/proxy.pac", "p.example:3128", "",
         &viaScript, "script.example:8080", true},
        {"the script says DIRECT", false, "http://pac/proxy.pac", "p.example:3128", "", &direct,
         "none", true},
        {"no script to be had", false, "http://pac/proxy.pac", "p.example:3128", "", &notRun,
         "p.example:3128", true},
        {"detection finds one", true, "", "", "", &viaScript, "script.example:8080", true},
        {"detection finds none", true, "", "", "", &notRun, "none", true},
        // The manual bypass list belongs to the manual servers, not to the script's choice.
        {"the script's choice is not bypassed by hand", false, "http://pac/proxy.pac",
         "p.example:3128", "*.varnobee.test", &viaScript, "script.example:8080", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        cProxySettings settings;
        settings.autoDetect = c.autoDetect;
        settings.scriptAddress = c.scriptAddress;
        settings.servers = c.servers;
        settings.bypass = c.bypass;
        // Declared inside the loop so that each row starts from false; the callback below sets it
        // through its reference capture while DecideProxyRoute runs.
        bool asked = false;
        const cProxyRoute route = DecideProxyRoute(settings, "http", "updates.varnobee.test", 80,
                                                   [&]
                                                   {
                                                       asked = true;
                                                       return *c.answer;
                                                   });
        EXPECT_EQ(Shown(route.server), c.expected);
        // Wrapping the expected value in std::string makes this a comparison of text; two const
        // char pointers would be compared by address.
        EXPECT_EQ(route.Direct(), std::string(c.expected) == "none");
        EXPECT_EQ(asked, c.scriptAsked);
    }
}

TEST(ProxyRoutes, DecidesOncePerDestination)
{
    // Atomic because the callback may run on whichever worker asks first. It stands before routes
    // since the callback refers to it.
    std::atomic<int> decisions{0};
    // The made-up decision builds its server from the scheme and port it was given, so a returned
    // route shows which destination it was decided for. An answer kept under the wrong key would
    // show up as a wrong name or port.
    cProxyRoutes routes(
        [&](std::string_view scheme, std::string_view host, uint16_t port)
        {
            ++decisions;
            cProxyRoute route;
            // One host gets no server, to check that a direct route is remembered too and isn't
            // taken for a missing entry.
            if (host != "direct.example")
                route.server = cProxyServer{std::string(scheme) + "-proxy", port};
            return route;
        });
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    // Eight threads ask 100 times each for the same destination, with nothing decided beforehand,
    // so they can race for the first decision. All 800 calls must see the finished route, and the
    // callback may run only once.
    for (int i = 0; i < 8; ++i)
        workers.emplace_back(
            [&]
            {
                for (int k = 0; k < 100; ++k)
                    if (routes.RouteTo("http", "updates.example", 80).server !=
                        cProxyServer{"http-proxy", 80})
                        ++wrong;
            });
    // Joining comes before the counters are read, so that they are final, and a std::thread
    // destroyed while still joinable would end the program.
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(decisions.load(), 1);
    // Letter case is no other destination; another scheme, port or host is.
    EXPECT_EQ(Shown(routes.RouteTo("HTTP", "Updates.Example", 80).server), "http-proxy:80");
    EXPECT_EQ(decisions.load(), 1);
    EXPECT_EQ(Shown(routes.RouteTo("https", "updates.example", 443).server), "https-proxy:443");
    EXPECT_EQ(Shown(routes.RouteTo("http", "updates.example", 8080).server), "http-proxy:8080");
    EXPECT_TRUE(routes.RouteTo("http", "direct.example", 80).Direct());
    EXPECT_TRUE(routes.RouteTo("http", "direct.example", 80).Direct());
    // One decision from the workers, then one each for https on 443, http on 8080 and
    // direct.example. The second question about direct.example adds none; deciding it again would
    // give 5.
    EXPECT_EQ(decisions.load(), 4);
}

TEST(BuildConnectRequest, NamesTheDestinationTwice)
{
    EXPECT_EQ(BuildConnectRequest("updates.varnobee.test", 8443),
              "CONNECT updates.varnobee.test:8443 HTTP/1.1\r\n"
              "Host: updates.varnobee.test:8443\r\n"
              "User-Agent: QuelmoUpdater\r\n\r\n");
    // The port is written out even when it is 443, and a numeric address is treated just like a
    // name.
    EXPECT_EQ(BuildConnectRequest("10.1.2.3", 443),
              "CONNECT 10.1.2.3:443 HTTP/1.1\r\nHost: 10.1.2.3:443\r\n"
              "User-Agent: QuelmoUpdater\r\n\r\n");
}

TEST(ProxyRefusalCode, TellsTheProxysOwnAnswers)
{
    struct Case
    {
        const char* response;
        int32_t expected;
    };
    // Zero means the status isn't counted as the proxy's own refusal. The gateway range ends at
    // 599, as 600 already gives 0. A status line cut off after "40" gives 0 as well, so no code is
    // taken from an incomplete number, and neither is one from a line that doesn't begin as HTTP.
    const Case cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\n", SF_ERROR_PROXY_AUTH},
        {"HTTP/1.0 403 Forbidden\r\n", SF_ERROR_PROXY_REFUSED},
        {"HTTP/1.1 502 Bad Gateway\r\n", SF_ERROR_PROXY_GATEWAY},
        {"HTTP/1.1 503 Service Unavailable\r\n", SF_ERROR_PROXY_GATEWAY},
        {"HTTP/1.1 504 Gateway Timeout\r\n", SF_ERROR_PROXY_GATEWAY},
        {"HTTP/1.1 599 x\r\n", SF_ERROR_PROXY_GATEWAY},
        {"HTTP/1.1 200 OK\r\n", 0},
        {"HTTP/1.1 404 Not Found\r\n", 0},
        {"HTTP/1.1 600 x\r\n", 0},
        {"HTTP/1.1 40", 0},
        {"HTTQ/1.1 407 x\r\n", 0},
        {"", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.response);
        EXPECT_EQ(ProxyRefusalCode(c.response), c.expected);
    }
}

TEST(ReadTunnelAnswer, OpensOnTwoHundredAloneAndNamesEachRefusal)
{
    struct Case
    {
        // A std::string and not a literal pointer, because the oversized row is put together at
        // run time from SF_HEADER_LIMIT.
        std::string received;
        bool closed;
        // Read together with error: pending asks for more bytes, not pending with error 0 means
        // the tunnel is open, and a nonzero error ends the attempt.
        bool pending;
        int32_t error;
    };
    // The same bytes can mean two things: "HTTP/1.1 200 Connection" is pending while the
    // connection is open and a refusal once it is closed. The oversized row has 20 bytes before
    // its SF_HEADER_LIMIT letters and no blank line, so without the limit it would stay pending as
    // long as the proxy kept sending. A success must wait for the blank line, while the 407 row is
    // settled by its status line alone, and a body behind it changes nothing.
    const Case cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", false, false, 0},
        {"HTTP/1.0 200 OK\r\nProxy-Agent: x\r\n\r\n", false, false, 0},
        {"HTTP/1.1 204 x\r\n\r\n", false, false, 0},
        // Not whole yet.
        {"", false, true, 0},
        {"HTTP/1.1 200 Connection", false, true, 0},
        {"HTTP/1.1 200 Connection established\r\n", false, true, 0},
        // Cut short, or more than a header may be.
        {"HTTP/1.1 200 Connection", true, false, SF_ERROR_PROXY_REFUSED},
        {"", true, false, SF_ERROR_PROXY_REFUSED},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(SF_HEADER_LIMIT, 'a'), false, false,
         SF_ERROR_PROXY_REFUSED},
        // Bytes of the proxy's own inside the tunnel.
        {"HTTP/1.1 200 OK\r\n\r\nhello", false, false, SF_ERROR_PROXY_REFUSED},
        // Refusals, known from the status line on.
        {"HTTP/1.1 407 Proxy Authentication Required\r\n", false, false, SF_ERROR_PROXY_AUTH},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\nbody",
         false, false, SF_ERROR_PROXY_AUTH},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", false, false, SF_ERROR_PROXY_REFUSED},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n", false, false, SF_ERROR_PROXY_GATEWAY},
        {"HTTP/1.1 400 Bad Request\r\n\r\n", false, false, SF_ERROR_PROXY_REFUSED},
        {"HTTP/1.1 301 Moved\r\n\r\n", false, false, SF_ERROR_PROXY_REFUSED},
        {"SSH-2.0-OpenSSH\r\n\r\n", false, false, SF_ERROR_PROXY_REFUSED},
    };
    for (const Case& c : cases)
    {
        // Cutting at 60 characters keeps the oversized row from flooding the output, and the
        // suffix separates rows whose bytes are equal and differ only in closed.
        SCOPED_TRACE(c.received.substr(0, 60) + (c.closed ? " (closed)" : ""));
        const cTunnelAnswer answer = ReadTunnelAnswer(c.received, c.closed);
        EXPECT_EQ(answer.pending, c.pending);
        EXPECT_EQ(answer.error, c.error);
    }
}

TEST(ResponseThroughProxy, TheProxysRefusalsAreToldApart)
{
    struct Case
    {
        const char* response;
        int32_t throughProxy;
        int32_t straight;
    };
    // Only statuses that a proxy gives for itself change with the route: 403 is
    // SF_ERROR_PROXY_REFUSED through a proxy and SF_ERROR_STATUS without one. For 404, 301 and 200
    // both columns agree.
    const Case cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", SF_ERROR_PROXY_AUTH,
         SF_ERROR_STATUS},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", SF_ERROR_PROXY_REFUSED, SF_ERROR_STATUS},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n", SF_ERROR_PROXY_GATEWAY,
         SF_ERROR_SERVER_STATUS},
        // The host's own answers, forwarded.
        {"HTTP/1.1 404 Not Found\r\n\r\n", SF_ERROR_NOT_FOUND, SF_ERROR_NOT_FOUND},
        {"HTTP/1.1 301 Moved\r\n\r\n", SF_ERROR_STATUS, SF_ERROR_STATUS},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", 0, 0},
    };
    for (const Case& c : cases)
        for (const bool viaProxy : {true, false})
        {
            SCOPED_TRACE(std::string(c.response) + (viaProxy ? " through a proxy" : ""));
            // A new reader for each pass, so neither the proxy mark nor received bytes carry over
            // from the one before.
            cResponseReader reader(1024);
            // ASSERT and not EXPECT: without a buffer the test must stop here, before memcpy
            // writes to Space().
            ASSERT_TRUE(reader.HasBuffer());
            if (viaProxy)
                reader.SetThroughProxy();
            // strlen leaves out the terminating zero, so the reader gets just the bytes a
            // connection would deliver. memcpy checks no bounds, so a new row has to fit into the
            // space the reader offers.
            const size_t size = std::strlen(c.response);
            std::memcpy(reader.Space(), c.response, size);
            const cReceiveStep step = reader.Received(size);
            EXPECT_EQ(step.error, viaProxy ? c.throughProxy : c.straight);
            // The one response without an error is complete, its two body bytes matching
            // Content-Length, so it must finish in this single step; a response that ends in an
            // error must not be reported as finished.
            EXPECT_EQ(step.finished, step.error == 0);
        }
}

} // namespace
