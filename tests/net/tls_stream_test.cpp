// The TLS stream under Wine against nginx (tests/net/tls_servers.py starts the servers and
// makes the run trust its test authority): a trusted server's answers, small and large, on a
// kept connection, and every server the stream must refuse, each with its code.
#include "net/download_result.h"
#include "net/http_request.h"
#include "win/socket.h"
#include "win/tls_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr ULONGLONG TLS_TEST_HANDSHAKE_MS = 20000;

// A connected socket to `port` of the name, looked up as the launcher does (the run's
// /etc/hosts names every test server).
SOCKET Connect(const char* name, uint16_t port)
{
    const hostent* entry = gethostbyname(name);
    if (entry == nullptr || entry->h_addrtype != AF_INET)
        return INVALID_SOCKET;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    std::memcpy(&server.sin_addr, entry->h_addr_list[0], sizeof(server.sin_addr));
    cSocket s(socket(AF_INET, SOCK_STREAM, 0));
    if (!s.IsValid() ||
        connect(s.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0)
        return INVALID_SOCKET;
    return s.Detach();
}

// One GET on the stream and its whole answer, read up to the announced length (the connection
// stays open for the next); "" on any failure.
std::string Fetch(cTlsStream& stream, const std::string& url)
{
    const std::string request = BuildRequest(url);
    int sendError = 0;
    if (!stream.Send(request.data(), request.size(), sendError))
        return std::string();
    std::string answer;
    std::vector<char> buffer(1024 * 1024);
    size_t headerEnd = std::string::npos;
    size_t length = 0;
    for (;;)
    {
        int32_t error = 0;
        const int count = stream.Receive(buffer.data(), static_cast<int>(buffer.size()), error);
        if (count <= 0)
            return std::string();
        answer.append(buffer.data(), static_cast<size_t>(count));
        if (headerEnd == std::string::npos)
        {
            headerEnd = answer.find("\r\n\r\n");
            if (headerEnd == std::string::npos)
                continue;
            const size_t field = answer.find("Content-Length: ");
            if (field == std::string::npos || field > headerEnd)
                return std::string();
            length = std::strtoull(answer.c_str() + field + 16, nullptr, 10);
        }
        if (answer.size() >= headerEnd + 4 + length)
            return answer;
    }
}

std::string BodyOf(const std::string& answer)
{
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class TlsStream : public ::testing::Test
{
protected:
    cSocketsSession m_sockets;
};

TEST_F(TlsStream, TalksToATrustedServerOnAKeptConnection)
{
    cSocket s(Connect("updates.test", 8443));
    ASSERT_TRUE(s.IsValid());
    cTlsStream stream(s.Get());
    ASSERT_EQ(stream.Handshake("updates.test", GetTickCount64() + TLS_TEST_HANDSHAKE_MS), 0);
    EXPECT_TRUE(stream.Protocol() == SP_PROT_TLS1_2_CLIENT ||
                stream.Protocol() == SP_PROT_TLS1_3_CLIENT);
    std::printf("protocol: %s\n",
                stream.Protocol() == SP_PROT_TLS1_3_CLIENT ? "TLS 1.3" : "TLS 1.2");

    const std::string small = Fetch(stream, "https://updates.test:8443/small.txt");
    EXPECT_EQ(small.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(BodyOf(small), "hello over tls\n");

    // The same connection again, for a body of many records.
    const std::string big = BodyOf(Fetch(stream, "https://updates.test:8443/big.bin"));
    ASSERT_EQ(big.size(), 8u * 1024 * 1024 + 333);
    size_t wrong = 0;
    for (size_t i = 0; i < big.size(); ++i)
        wrong += static_cast<unsigned char>(big[i]) != (i * 7 + i / 4093) % 251;
    EXPECT_EQ(wrong, 0u);
    stream.Shutdown();
}

TEST_F(TlsStream, RefusesEveryServerItCannotTrust)
{
    const struct
    {
        const char* name;
        uint16_t port;
        int32_t code;
        const char* what;
    } cases[] = {
        {"wrong.test", 8444, SF_ERROR_CERTIFICATE, "a certificate for another name"},
        {"expired.test", 8445, SF_ERROR_CERTIFICATE, "an expired certificate"},
        {"unknown.test", 8446, SF_ERROR_CERTIFICATE, "an authority the system does not know"},
        {"stranger.test", 8448, SF_ERROR_CERTIFICATE, "an authority the system does not trust"},
        {"old.test", 8447, SF_ERROR_TLS, "a server that speaks TLS 1.0 alone"},
        {"plain.test", 8080, SF_ERROR_TLS, "plain HTTP on the port"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        cSocket s(Connect(c.name, c.port));
        ASSERT_TRUE(s.IsValid());
        cTlsStream stream(s.Get());
        EXPECT_EQ(stream.Handshake(c.name, GetTickCount64() + TLS_TEST_HANDSHAKE_MS), c.code);
    }
}

TEST_F(TlsStream, AServerThatNeverAnswersPassesTheTimeLimit)
{
    cSocket s(Connect("silent.test", 8449));
    ASSERT_TRUE(s.IsValid());
    cTlsStream stream(s.Get());
    const ULONGLONG began = GetTickCount64();
    EXPECT_EQ(stream.Handshake("silent.test", began + 1500), SF_ERROR_TIMEOUT);
    const ULONGLONG took = GetTickCount64() - began;
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 10000u);
}

} // namespace
