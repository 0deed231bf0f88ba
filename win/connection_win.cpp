// The Windows form of the connection seam (download/connection.h): a blocking TCP connection
// to an update host's port over Windows Sockets, its IPv4 address found by name or taken
// as it is, made within the engine's time limit.
#include "download/connection.h"

#include "net/download_limits.h"
#include "net/download_result.h"
#include "win/socket.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

namespace
{

// Windows Sockets stay started for the life of the process: a connection may be kept from one
// download to the next, and a clean-up would close every socket of the process.
void StartSockets()
{
    static const cSocketsSession* const session = new cSocketsSession();
    (void)session;
}

// A dotted address as it is, else the first address the name resolves to. False when neither
// works; `address` is not to be used then.
bool FindHostAddress(const std::string& host, in_addr& address)
{
    address.s_addr = inet_addr(host.c_str());
    if (address.s_addr != INADDR_NONE)
        return true;
    const hostent* entry = gethostbyname(host.c_str());
    if (entry == nullptr || entry->h_addrtype != AF_INET ||
        entry->h_length != sizeof(address.s_addr) || entry->h_addr_list == nullptr ||
        entry->h_addr_list[0] == nullptr)
        return false;
    std::memcpy(&address.s_addr, entry->h_addr_list[0], sizeof(address.s_addr));
    return true;
}

// Connects within SF_CONNECT_TIMEOUT_MS: the connection attempt runs without blocking and
// selects wait for its outcome, a slice at a time so that a stopped download does not wait on.
// Leaves the socket blocking again. Answers 0, SF_ERROR_CONNECT, SF_ERROR_TIMEOUT or
// SF_ERROR_STOPPED.
int32_t ConnectWithinLimit(SOCKET s, const sockaddr_in& server, const cStopTest& stopRequested)
{
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR)
        return SF_ERROR_CONNECT;
    if (connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == SOCKET_ERROR)
    {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return SF_ERROR_CONNECT;
        const ULONGLONG deadline = GetTickCount64() + SF_CONNECT_TIMEOUT_MS;
        int ready = 0;
        fd_set writable;
        fd_set failed;
        while (ready == 0)
        {
            if (stopRequested())
                return SF_ERROR_STOPPED;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return SF_ERROR_TIMEOUT;
            const ULONGLONG slice = std::min<ULONGLONG>(deadline - now, CONNECT_STOP_POLL_MS);
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval limit{0, static_cast<long>(slice) * 1000};
            ready = select(0, nullptr, &writable, &failed, &limit);
        }
        if (ready == SOCKET_ERROR || FD_ISSET(s, &failed) || !FD_ISSET(s, &writable))
            return SF_ERROR_CONNECT;
        int error = 0;
        int size = sizeof(error);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) ==
                SOCKET_ERROR ||
            error != 0)
            return SF_ERROR_CONNECT;
    }
    u_long blocking = 0;
    return ioctlsocket(s, FIONBIO, &blocking) == SOCKET_ERROR ? SF_ERROR_CONNECT : 0;
}

class cSocketConnection final : public cConnection
{
public:
    explicit cSocketConnection(SOCKET s) : m_socket(s) {}

    bool Send(const char* data, size_t size) override
    {
        while (size > 0)
        {
            const int part = static_cast<int>(std::min<size_t>(size, 0x7FFFFFFF));
            const int sent = send(m_socket.Get(), data, part, 0);
            if (sent == SOCKET_ERROR || sent == 0)
                return false;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }

    cReceived Receive(char* buffer, size_t room, uint32_t limitMs) override
    {
        // Set only when it changes: once for the whole body, so a receive costs no more, and on
        // a kept connection not at all while the header's time is whole. Each setting is a
        // round trip to the wineserver under Wine.
        if (limitMs != m_receiveLimit)
        {
            const DWORD limit = limitMs;
            if (setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVTIMEO,
                           reinterpret_cast<const char*>(&limit), sizeof(limit)) == SOCKET_ERROR)
            {
                const int number = WSAGetLastError();
                return {-1, number != 0 ? number : SF_ERROR_RECEIVE, false};
            }
            m_receiveLimit = limitMs;
        }
        const int count =
            recv(m_socket.Get(), buffer, static_cast<int>(std::min<size_t>(room, 0x7FFFFFFF)), 0);
        if (count != SOCKET_ERROR)
            return {count, 0, false};
        const int number = WSAGetLastError();
        const bool peerEnded = number == WSAECONNRESET || number == WSAECONNABORTED ||
                               number == WSAENOTCONN || number == WSAESHUTDOWN;
        const int32_t code = number == WSAETIMEDOUT ? SF_ERROR_TIMEOUT
                             : number != 0          ? number
                                                    : SF_ERROR_RECEIVE;
        return {-1, code, peerEnded};
    }

    bool HasPendingInput() override
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket.Get(), &readable);
        timeval none{0, 0};
        return select(0, &readable, nullptr, nullptr, &none) != 0;
    }

    void ShutDown() override
    {
        // A receive already waiting is not woken by the shutdown under Wine: its pending I/O
        // is cancelled as well, and the receive fails at once. The shutdown makes any later
        // receive on the connection end at once too.
        shutdown(m_socket.Get(), SD_BOTH);
        CancelIoEx(reinterpret_cast<HANDLE>(m_socket.Get()), nullptr);
    }

private:
    cSocket m_socket;
    // The receive limit the socket holds (SO_RCVTIMEO), 0 while none has been set; a kept
    // connection carries it to the next exchange.
    uint32_t m_receiveLimit = 0;
};

} // namespace

std::unique_ptr<cConnection> OpenConnection(const std::string& host, uint16_t port,
                                            const cStopTest& stopRequested, int32_t& code)
{
    StartSockets();
    cSocket connection(socket(AF_INET, SOCK_STREAM, 0));
    if (!connection.IsValid())
    {
        code = SF_ERROR_SOCKET;
        return nullptr;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    if (!FindHostAddress(host, server.sin_addr))
    {
        code = SF_ERROR_RESOLVE;
        return nullptr;
    }
    code = ConnectWithinLimit(connection.Get(), server, stopRequested);
    if (code != 0)
        return nullptr;
    // A request of a few hundred bytes fits any send buffer; the limit only guards a peer
    // that accepted and then stopped reading with a full window.
    const DWORD sendLimit = SF_IDLE_TIMEOUT_MS;
    setsockopt(connection.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit),
               sizeof(sendLimit));
    // Each request goes out in one segment at once, not held back for the previous one's
    // acknowledgement on a kept connection.
    const BOOL noDelay = TRUE;
    setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof(noDelay));
    return std::make_unique<cSocketConnection>(connection.Detach());
}
