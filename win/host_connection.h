// Reaching an update host, for the download job's exchange and the block patch's range fetches
// alike: its IPv4 address, a connection within the job's time limit, and the rules of each
// receive on it (its time limit, a kept connection found closed, the failure's code).
#pragma once

#include "net/download_result.h"
#include "win/socket.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

// A dotted address as it is, else the first address the name resolves to. False when neither
// works; `address` is not to be used then.
inline bool FindHostAddress(const std::string& host, in_addr& address)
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

// How long one wait of a connection attempt lasts before a stop is looked for.
constexpr uint32_t HOST_CONNECT_STOP_POLL_MS = 100;

// Connects within SF_CONNECT_TIMEOUT_MS: the connection attempt runs without blocking and
// selects wait for its outcome, a slice at a time so that a stopped download does not wait on
// (`stopRequested` answers whether it was stopped). Leaves the socket blocking again. Answers 0,
// SF_ERROR_CONNECT, SF_ERROR_TIMEOUT or SF_ERROR_STOPPED.
inline int32_t ConnectWithinLimit(SOCKET s, const sockaddr_in& server,
                                  const std::function<bool()>& stopRequested)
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
            const ULONGLONG slice = std::min<ULONGLONG>(deadline - now, HOST_CONNECT_STOP_POLL_MS);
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

// A new connection to `port` of `host`, ready for requests, or INVALID_SOCKET with `code` set
// (ConnectWithinLimit's codes, SF_ERROR_SOCKET or SF_ERROR_RESOLVE).
inline SOCKET ConnectToHost(const std::string& host, uint16_t port,
                            const std::function<bool()>& stopRequested, int32_t& code)
{
    cSocket connection(socket(AF_INET, SOCK_STREAM, 0));
    if (!connection.IsValid())
    {
        code = SF_ERROR_SOCKET;
        return INVALID_SOCKET;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    if (!FindHostAddress(host, server.sin_addr))
    {
        code = SF_ERROR_RESOLVE;
        return INVALID_SOCKET;
    }
    code = ConnectWithinLimit(connection.Get(), server, stopRequested);
    if (code != 0)
        return INVALID_SOCKET;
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
    return connection.Detach();
}

// The longest the next receive may wait: while the header is gathered only what is left of
// the header's time (false once it has passed), afterwards the idle limit.
inline bool NextReceiveLimit(bool headerPending, ULONGLONG headerDeadline, DWORD& limit)
{
    limit = SF_IDLE_TIMEOUT_MS;
    if (!headerPending)
        return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= headerDeadline)
        return false;
    limit = static_cast<DWORD>(std::min<ULONGLONG>(headerDeadline - now, limit));
    return true;
}

// Gives the socket the receive limit `limit` unless `held`, the one it holds (0 while none
// is set), is it already: each setting is a round trip to the wineserver under Wine, and a
// kept connection carries its limit to the next request. False when it could not be set.
inline bool HoldReceiveLimit(SOCKET s, DWORD limit, DWORD& held)
{
    if (limit == held)
        return true;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                   sizeof(limit)) == SOCKET_ERROR)
        return false;
    held = limit;
    return true;
}

// A receive on a kept connection that got no byte at all in answer: the server closed the
// connection while it was idle (an orderly close, or a reset of it).
inline bool IsStaleEnd(bool reused, bool anyByte, int count, int number)
{
    if (!reused || anyByte)
        return false;
    return count == 0 || number == WSAECONNRESET || number == WSAECONNABORTED ||
           number == WSAENOTCONN || number == WSAESHUTDOWN;
}

// The result code of a failed receive whose Windows Sockets number is `number`.
inline int32_t ReceiveErrorCode(int number)
{
    return number == WSAETIMEDOUT ? SF_ERROR_TIMEOUT : number != 0 ? number : SF_ERROR_RECEIVE;
}
