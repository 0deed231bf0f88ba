// Reaching an update host, for the download job's exchange and the block patch's range fetches
// alike: its IPv4 address, and a connection within the job's time limit.
#pragma once

#include "net/download_result.h"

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
