// TLS over a connected socket, with the system's SChannel through SSPI: the handshake, the
// check of the server's certificate, then records sent and received. The socket belongs to the
// caller (a direct connection, or a proxy's CONNECT tunnel); the stream only reads and writes
// it, so the caller's time limits (SO_RCVTIMEO) and a shutdown from another thread (a stop)
// reach every receive made here.
//
// TLS 1.2 or newer only. The handshake does not decide trust: Wine's SChannel accepts any
// certificate, so the stream asks the system's chain functions itself once the handshake is
// done, with the host's name, as a careful client does on Windows too.
//
// Threads: one worker at a time uses a stream. Every stream shares one credentials handle
// (cTlsCredentials), which SChannel's session cache is keyed by together with the host's
// name, so that a new connection to a host resumes the session of an earlier one where the
// server allows.
#pragma once

#include "win/sspi_handles.h"

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The process's client credentials: TLS 1.2 and 1.3, validation left to the stream. Created
// on first use and never destroyed: a kept connection's context may outlive any owner here,
// and both end with the process.
class cTlsCredentials
{
public:
    static cTlsCredentials& Instance();
    // Null when the security package gave no credentials (no SChannel).
    CredHandle* Get() { return m_handle.IsValid() ? m_handle.Get() : nullptr; }

private:
    cTlsCredentials();
    cCredentialsHandle m_handle;
};

class cTlsStream
{
public:
    explicit cTlsStream(SOCKET s);
    cTlsStream(const cTlsStream&) = delete;
    cTlsStream& operator=(const cTlsStream&) = delete;

    // The handshake with `host` (its name goes out as SNI and is what the certificate must
    // name), then the checks of the protocol and the certificate. Each wait for the server is
    // bounded by the time left before `deadline` (GetTickCount64). Answers 0, SF_ERROR_TLS,
    // SF_ERROR_CERTIFICATE, SF_ERROR_TIMEOUT, or the Windows Sockets number of a failed
    // receive.
    int32_t Handshake(const std::string& host, ULONGLONG deadline);

    // The whole of `data`, encrypted; false when a send failed (its number in `error`).
    bool Send(const char* data, size_t size, int& error);
    // As recv: the bytes decrypted (at most `room`), 0 when the server ended the session or
    // closed the connection, or -1 with `error` set: the Windows Sockets number of a failed
    // receive (WSAETIMEDOUT when the socket's limit passed), or SF_ERROR_TLS for a record that
    // cannot be decrypted. Waits only when nothing decrypted is held.
    int Receive(char* buffer, int room, int32_t& error);
    // True when bytes already received wait to be read: the connection is not idle.
    bool HasPendingInput() const { return m_plainBegin < m_plainEnd || m_inBegin < m_inEnd; }

    // Tells the server the session ends (close_notify), best effort, before the caller closes
    // the socket.
    void Shutdown();

    // The protocol the handshake agreed, SP_PROT_TLS1_2_CLIENT or SP_PROT_TLS1_3_CLIENT.
    DWORD Protocol() const { return m_protocol; }

private:
    int32_t RunHandshake(ULONGLONG deadline);
    int32_t CheckCertificate();
    // One recv behind the bytes held: its count, 0 when the server closed the connection, -1
    // with the Windows Sockets number in `number`.
    int ReadSocket(int& number);
    // More of the handshake, within `deadline`: 0 or a result code.
    int32_t ReceiveHandshake(ULONGLONG deadline);
    bool SendAll(const char* data, size_t size, int& error);
    // The handshake messages the server sends after the handshake (TLS 1.3's session tickets).
    int32_t Renegotiate(const char* data, size_t size);

    SOCKET m_socket;
    std::wstring m_target;
    cSecurityContext m_context;
    SecPkgContext_StreamSizes m_sizes{};
    DWORD m_protocol = 0;
    bool m_ended = false;
    // Bytes received and not yet decrypted, [m_inBegin, m_inEnd) of m_in.
    std::vector<char> m_in;
    size_t m_inBegin = 0;
    size_t m_inEnd = 0;
    // Decrypted bytes the last Receive had no room for, [m_plainBegin, m_plainEnd) of m_plain.
    std::vector<char> m_plain;
    size_t m_plainBegin = 0;
    size_t m_plainEnd = 0;
    std::vector<char> m_out;
};
