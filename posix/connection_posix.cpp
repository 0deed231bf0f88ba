// The native form of the connection seam (download/connection.h): a blocking TCP connection
// to a host's port through POSIX sockets, for the host builds that run the download engine under
// the sanitizers and its tests. A failed receive is given the Windows Sockets number of the same
// failure, so that the engine's rules and their tests see what they see on Windows.
#include "download/connection.h"

#include "net/download_limits.h"
#include "net/download_result.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The Windows Sockets numbers of the failures the engine tells apart (winsock2.h).
constexpr int WSA_CONNECTION_ABORTED = 10053;
constexpr int WSA_CONNECTION_RESET = 10054;
constexpr int WSA_NOT_CONNECTED = 10057;
constexpr int WSA_SHUT_DOWN = 10058;

uint64_t NowMs()
{
    // The steady clock does not move when the system time is set, so a deadline built from it
    // neither shortens nor stretches.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Tries the text as a dotted IPv4 address first, which needs no lookup, and otherwise takes the
// first IPv4 result of the resolver. `found` is owned here and freed once the address is copied
// out.
bool FindHostAddress(const std::string& host, in_addr& address)
{
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return true;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Connects without blocking so that the wait can be cut into slices, with the stop test and the
// deadline looked at between them. On failure the socket stays open and possibly non-blocking; the
// caller's connection object closes it.
int32_t ConnectWithinLimit(int s, const sockaddr_in& server, const cStopTest& stopRequested)
{
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0)
        return SF_ERROR_CONNECT;
    if (connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0)
    {
        // EINPROGRESS means the attempt goes on in the background; any other error is final.
        if (errno != EINPROGRESS)
            return SF_ERROR_CONNECT;
        const uint64_t deadline = NowMs() + SF_CONNECT_TIMEOUT_MS;
        int ready = 0;
        pollfd watched = {s, POLLOUT, 0};
        while (ready == 0)
        {
            if (stopRequested())
                return SF_ERROR_STOPPED;
            const uint64_t now = NowMs();
            if (now >= deadline)
                return SF_ERROR_TIMEOUT;
            // Never waits past the deadline: with 30 ms left and a longer poll step, the slice is
            // 30 ms.
            const uint64_t slice = std::min<uint64_t>(deadline - now, CONNECT_STOP_POLL_MS);
            ready = poll(&watched, 1, static_cast<int>(slice));
            // An interrupted wait counts as an empty slice, so the loop goes round through both
            // checks again.
            if (ready < 0 && errno == EINTR)
                ready = 0;
        }
        // The socket turns writable when the attempt ends, whether it succeeded or failed;
        // SO_ERROR tells which.
        int error = 0;
        socklen_t size = sizeof(error);
        if (ready < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return SF_ERROR_CONNECT;
    }
    // Blocking mode must come back: on a non-blocking socket recv would give EAGAIN at once, which
    // Receive reports as a timeout.
    return fcntl(s, F_SETFL, flags) == 0 ? 0 : SF_ERROR_CONNECT;
}

// Owns the descriptor and closes it exactly once, which is why copying is deleted.
class cSocketConnection final : public cConnection
{
public:
    explicit cSocketConnection(int s) : m_socket(s) {}
    ~cSocketConnection() override { close(m_socket); }
    cSocketConnection(const cSocketConnection&) = delete;
    cSocketConnection& operator=(const cSocketConnection&) = delete;

    bool Send(const char* data, size_t size) override
    {
        while (size > 0)
        {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the process. send may take only part of the block, hence the loop.
            const ssize_t sent = send(m_socket, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }

    cReceived Receive(char* buffer, size_t room, uint32_t limitMs) override
    {
        if (limitMs != m_receiveLimit)
        {
            // 1500 ms becomes 1 s and 500000 us.
            timeval limit{static_cast<time_t>(limitMs / 1000),
                          static_cast<suseconds_t>((limitMs % 1000) * 1000)};
            if (setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0)
                return {-1, SF_ERROR_RECEIVE, false};
            m_receiveLimit = limitMs;
        }
        ssize_t count = 0;
        do
            count = recv(m_socket, buffer, room, 0);
        while (count < 0 && errno == EINTR);
        // A count of 0 is the peer's orderly close when `room` is not 0, and is passed on without
        // an error code.
        if (count >= 0)
            return {count, 0, false};
        switch (errno)
        {
        // EAGAIN is how a blocking recv reports that SO_RCVTIMEO ran out.
        case EAGAIN:
        case ETIMEDOUT:
            return {-1, SF_ERROR_TIMEOUT, false};
        case ECONNRESET:
            return {-1, WSA_CONNECTION_RESET, true};
        case ECONNABORTED:
            return {-1, WSA_CONNECTION_ABORTED, true};
        case ENOTCONN:
            return {-1, WSA_NOT_CONNECTED, true};
        case EPIPE:
        case ESHUTDOWN:
            return {-1, WSA_SHUT_DOWN, true};
        default:
            return {-1, SF_ERROR_RECEIVE, false};
        }
    }

    bool HasPendingInput() override
    {
        pollfd watched = {m_socket, POLLIN, 0};
        // Does not wait. The peer's close also makes the socket readable, so true does not promise
        // bytes.
        return poll(&watched, 1, 0) != 0;
    }

    // Ends both directions but keeps the descriptor, which only the destructor releases.
    void ShutDown() override { shutdown(m_socket, SHUT_RDWR); }

private:
    const int m_socket;
    uint32_t m_receiveLimit = 0; // SO_RCVTIMEO as the socket holds it, 0 while none is set
};

} // namespace

std::unique_ptr<cConnection> OpenConnection(const std::string& host, uint16_t port,
                                            const cStopTest& stopRequested, int32_t& code)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
    {
        code = SF_ERROR_SOCKET;
        return nullptr;
    }
    // Takes ownership before anything else can fail, so each early return below closes the socket.
    auto connection = std::make_unique<cSocketConnection>(s);
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    if (!FindHostAddress(host, server.sin_addr))
    {
        code = SF_ERROR_RESOLVE;
        return nullptr;
    }
    code = ConnectWithinLimit(s, server, stopRequested);
    if (code != 0)
        return nullptr;
    // Bounds each blocking send; one that runs out without sending anything makes Send return
    // false.
    const timeval sendLimit{static_cast<time_t>(SF_IDLE_TIMEOUT_MS / 1000), 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));
    const int noDelay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    return connection;
}

int32_t StartTls(std::unique_ptr<cConnection>&, const std::string&)
{
    // The host builds carry no TLS: their engine tests speak plain HTTP. The launcher's TLS is
    // the system's (win/tls_connection.cpp).
    return SF_ERROR_TLS;
}
