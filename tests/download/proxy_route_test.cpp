// The tunnel through the player's proxy opened over a connection that plays the proxy's part
// from a script: what the launcher sends, and how each answer ends.
#include "download/proxy_route.h"
#include "net/download_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// One receive's outcome as the script gives it: bytes, the proxy's close (empty), or a failed
// receive (`failed`).
struct cScriptedReceive
{
    // One receive uses up the whole step: bytes beyond the reader's room are dropped, not kept for
    // the next receive.
    std::string bytes;
    // When set, `bytes` is not delivered and the receive reports an error instead.
    bool failed = false;
};

// Answers receives from the script in order and gathers what was sent. Once the script runs out,
// further receives report the close, so a script needs no closing step of its own.
class cScriptedProxy final : public cConnection
{
public:
    explicit cScriptedProxy(std::vector<cScriptedReceive> script, bool sendWorks = true)
        : m_script(std::move(script)), m_sendWorks(sendWorks)
    {
    }

    bool Send(const char* data, size_t size) override
    {
        // Recorded before the result is given, so the text is kept even when the send is scripted
        // to fail.
        m_sent.append(data, size);
        return m_sendWorks;
    }
    cReceived Receive(char* buffer, size_t room, uint32_t) override
    {
        // Counted before the script is looked at, so the receive that meets the close counts too:
        // an empty script still ends with one receive.
        ++m_receives;
        cReceived received;
        if (m_next >= m_script.size())
            return received; // closed
        const cScriptedReceive& step = m_script[m_next++];
        if (step.failed)
        {
            // The count of -1 is what sets a failed receive apart from a close; the reset row
            // expects another code than the closed rows.
            received.count = -1;
            received.code = 10054;
            received.peerEnded = true;
            return received;
        }
        const size_t size = std::min(room, step.bytes.size());
        std::memcpy(buffer, step.bytes.data(), size);
        received.count = static_cast<int64_t>(size);
        return received;
    }
    bool HasPendingInput() override { return false; }
    void ShutDown() override {}

    std::string m_sent;
    int m_receives = 0;

private:
    std::vector<cScriptedReceive> m_script;
    size_t m_next = 0;
    bool m_sendWorks;
};

TEST(OpenProxyTunnel, SendsTheConnectLineAndReadsTheAnswerToItsEnd)
{
    struct Case
    {
        const char* label;
        std::vector<cScriptedReceive> script;
        int32_t code;
        int receives;
    };
    // The last number shows where reading must end. The 407 row has no blank line after its status
    // line and still expects one receive, so the status alone must decide it. The row cut at "200
    // Conn" needs a second receive to learn of the close.
    const Case cases[] = {
        {"open", {{"HTTP/1.1 200 Connection established\r\n\r\n"}}, 0, 1},
        {"open in pieces", {{"HTTP/1.1 2"}, {"00 Connection established\r\n"}, {"\r\n"}}, 0, 3},
        {"sign-in", {{"HTTP/1.1 407 Proxy Authentication Required\r\n"}}, SF_ERROR_PROXY_AUTH, 1},
        {"refused", {{"HTTP/1.1 403 Forbidden\r\n\r\n"}}, SF_ERROR_PROXY_REFUSED, 1},
        {"no way to the host",
         {{"HTTP/1.1 503 Service Unavailable\r\n\r\n"}},
         SF_ERROR_PROXY_GATEWAY,
         1},
        {"closed before the end", {{"HTTP/1.1 200 Conn"}}, SF_ERROR_PROXY_REFUSED, 2},
        {"closed at once", {}, SF_ERROR_PROXY_REFUSED, 1},
        {"reset", {{"HTTP/1.1 200"}, {"", true}}, SF_ERROR_PROXY_CONNECT, 2},
        {"bytes in the tunnel", {{"HTTP/1.1 200 OK\r\n\r\n\x16\x03"}}, SF_ERROR_PROXY_REFUSED, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        cScriptedProxy proxy(c.script);
        EXPECT_EQ(OpenProxyTunnel(proxy, "updates.varnobee.test", 8443, [] { return false; }),
                  c.code);
        EXPECT_EQ(proxy.m_sent, "CONNECT updates.varnobee.test:8443 HTTP/1.1\r\n"
                                "Host: updates.varnobee.test:8443\r\n"
                                "User-Agent: QuelmoUpdater\r\n\r\n");
        EXPECT_EQ(proxy.m_receives, c.receives);
    }
}

TEST(OpenProxyTunnel, EndsOnAStopAndOnAFailedSend)
{
    cScriptedProxy stopped({{"HTTP/1.1 200"}});
    EXPECT_EQ(OpenProxyTunnel(stopped, "h", 443, [] { return true; }), SF_ERROR_STOPPED);
    // The send fails and the script is empty, so a count of zero receives shows that no answer was
    // waited for.
    cScriptedProxy deaf({}, false);
    EXPECT_EQ(OpenProxyTunnel(deaf, "h", 443, [] { return false; }), SF_ERROR_PROXY_CONNECT);
    EXPECT_EQ(deaf.m_receives, 0);
}

TEST(ProxyConnectCode, NamesTheProxyForWhatKeptItOutOfReach)
{
    // Failures to reach the proxy become the proxy's own code; the socket and stop codes below
    // must pass through unchanged.
    EXPECT_EQ(ProxyConnectCode(SF_ERROR_RESOLVE), SF_ERROR_PROXY_CONNECT);
    EXPECT_EQ(ProxyConnectCode(SF_ERROR_CONNECT), SF_ERROR_PROXY_CONNECT);
    EXPECT_EQ(ProxyConnectCode(SF_ERROR_TIMEOUT), SF_ERROR_PROXY_CONNECT);
    EXPECT_EQ(ProxyConnectCode(SF_ERROR_SOCKET), SF_ERROR_SOCKET);
    EXPECT_EQ(ProxyConnectCode(SF_ERROR_STOPPED), SF_ERROR_STOPPED);
}

} // namespace
