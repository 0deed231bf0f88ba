// Owners for Windows Sockets: one socket, closed by the destructor, and one use of the
// library, a WSAStartup matched by its WSACleanup.
#pragma once

#include <winsock2.h>

class cSocket
{
public:
    explicit cSocket(SOCKET s) : m_socket(s) {}
    ~cSocket() { Close(); }
    cSocket(const cSocket&) = delete;
    cSocket& operator=(const cSocket&) = delete;

    bool IsValid() const { return m_socket != INVALID_SOCKET; }
    SOCKET Get() const { return m_socket; }
    // The caller becomes the owner; this one holds no socket afterwards.
    SOCKET Detach()
    {
        const SOCKET s = m_socket;
        m_socket = INVALID_SOCKET;
        return s;
    }
    void Close()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }

private:
    SOCKET m_socket;
};

class cSocketsSession
{
public:
    // Version 2.2. A failed start is kept, not reported: the first socket call then fails
    // and says so.
    cSocketsSession() : m_started(WSAStartup(MAKEWORD(2, 2), &m_data) == 0) {}
    ~cSocketsSession()
    {
        if (m_started)
            WSACleanup();
    }
    cSocketsSession(const cSocketsSession&) = delete;
    cSocketsSession& operator=(const cSocketsSession&) = delete;

private:
    WSADATA m_data{};
    bool m_started;
};
