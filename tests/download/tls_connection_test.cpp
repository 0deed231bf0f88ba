// The TLS form of the connection seam under Wine against nginx (tests/net/tls_servers.py
// starts the servers and makes the run trust its test authority): a trusted server's answers,
// small and of many records, on one kept connection; every server the handshake must refuse,
// each with its code; and a stop that reaches a handshake the server never answers.
#include "download/connection.h"
#include "net/download_limits.h"
#include "net/download_result.h"
#include "net/http_request.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

const cStopTest NEVER = [] { return false; };

std::unique_ptr<cConnection> OpenTls(const char* name, uint16_t port, int32_t& code)
{
    std::unique_ptr<cConnection> connection = OpenConnection(name, port, NEVER, code);
    if (!connection)
        return nullptr;
    code = StartTls(connection, name);
    if (code != 0)
        return nullptr;
    return connection;
}

// One GET and its whole answer, read up to the announced length (the connection stays open
// for the next); "" on any failure.
std::string Fetch(cConnection& connection, const std::string& url)
{
    const std::string request = BuildRequest(url);
    if (!connection.Send(request.data(), request.size()))
        return std::string();
    std::string answer;
    std::vector<char> buffer(1024 * 1024);
    size_t headerEnd = std::string::npos;
    size_t length = 0;
    for (;;)
    {
        const cReceived received =
            connection.Receive(buffer.data(), buffer.size(), SF_IDLE_TIMEOUT_MS);
        if (received.count <= 0)
            return std::string();
        answer.append(buffer.data(), static_cast<size_t>(received.count));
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

TEST(TlsConnection, TalksToATrustedServerOnAKeptConnection)
{
    int32_t code = -1;
    std::unique_ptr<cConnection> connection = OpenTls("updates.test", 8443, code);
    ASSERT_TRUE(connection) << code;
    const std::string small = Fetch(*connection, "https://updates.test:8443/small.txt");
    EXPECT_EQ(small.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(BodyOf(small), "hello over tls\n");
    EXPECT_FALSE(connection->HasPendingInput());

    // The same connection again, for a body of many records.
    const std::string big = BodyOf(Fetch(*connection, "https://updates.test:8443/big.bin"));
    ASSERT_EQ(big.size(), 8u * 1024 * 1024 + 333);
    size_t wrong = 0;
    for (size_t i = 0; i < big.size(); ++i)
        wrong += static_cast<unsigned char>(big[i]) != (i * 7 + i / 4093) % 251;
    EXPECT_EQ(wrong, 0u);
}

TEST(TlsConnection, RefusesEveryServerItCannotTrust)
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
        int32_t code = 0;
        EXPECT_FALSE(OpenTls(c.name, c.port, code));
        EXPECT_EQ(code, c.code);
    }
}

// What a stop does to a download in its handshake: the connection below is shut down from
// another thread, and the handshake ends at once, its connection still the caller's.
TEST(TlsConnection, AShutDownReachesAHandshakeTheServerNeverAnswers)
{
    int32_t code = 0;
    std::unique_ptr<cConnection> connection = OpenConnection("silent.test", 8449, NEVER, code);
    ASSERT_TRUE(connection);
    cConnection* const below = connection.get();
    const ULONGLONG began = GetTickCount64();
    std::thread stopper(
        [below]
        {
            Sleep(1000);
            below->ShutDown();
        });
    code = StartTls(connection, "silent.test");
    stopper.join();
    const ULONGLONG took = GetTickCount64() - began;
    // The receive's own failure (the operation aborted, under Wine); a download that was
    // stopped reports the stop instead.
    EXPECT_NE(code, 0);
    EXPECT_NE(code, SF_ERROR_TIMEOUT);
    EXPECT_EQ(connection.get(), below);
    EXPECT_GE(took, 900u);
    EXPECT_LT(took, 5000u);
}

} // namespace
