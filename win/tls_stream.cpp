#include "win/tls_stream.h"

#include "net/download_result.h"

#include <algorithm>
#include <cstring>

namespace
{

// What the stream asks of every context: a stream of records, checked for order and replay,
// encrypted, with the package's tokens in buffers it allocates.
constexpr DWORD TLS_CONTEXT_FLAGS = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                    ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                    ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
constexpr DWORD TLS_PROTOCOLS = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
// Room for many records at once: one receive then serves several decrypts, and under Wine a
// receive costs about the same whatever its size (docs/download.md). A record is at most 16 KiB
// and its framing.
constexpr size_t TLS_INPUT_BUFFER = 256 * 1024;
constexpr size_t TLS_RECORD_MAX = 16 * 1024 + 2048;

} // namespace

cTlsCredentials& cTlsCredentials::Instance()
{
    // Never destroyed: see the header.
    static cTlsCredentials* const credentials = new cTlsCredentials();
    return *credentials;
}

cTlsCredentials::cTlsCredentials()
{
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    settings.grbitEnabledProtocols = TLS_PROTOCOLS;
    // The stream checks the certificate itself (CheckCertificate); no client certificate.
    settings.dwFlags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TimeStamp expiry{};
    wchar_t package[] = UNISP_NAME_W;
    if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &settings,
                                  nullptr, nullptr, m_handle.Receive(), &expiry) == SEC_E_OK)
        m_handle.MarkValid();
}

cTlsStream::cTlsStream(SOCKET s) : m_socket(s) {}

int32_t cTlsStream::Handshake(const std::string& host, ULONGLONG deadline)
{
    // Host names are ASCII (net/server_address.h checks them).
    m_target.assign(host.begin(), host.end());
    m_in.resize(TLS_INPUT_BUFFER);
    if (const int32_t code = RunHandshake(deadline))
        return code;
    SecPkgContext_ConnectionInfo connection{};
    if (QueryContextAttributesW(m_context.Get(), SECPKG_ATTR_CONNECTION_INFO, &connection) !=
            SEC_E_OK ||
        (connection.dwProtocol & TLS_PROTOCOLS) == 0)
        return SF_ERROR_TLS;
    m_protocol = connection.dwProtocol & TLS_PROTOCOLS;
    if (const int32_t code = CheckCertificate())
        return code;
    if (QueryContextAttributesW(m_context.Get(), SECPKG_ATTR_STREAM_SIZES, &m_sizes) != SEC_E_OK ||
        m_sizes.cbMaximumMessage == 0)
        return SF_ERROR_TLS;
    m_out.resize(m_sizes.cbHeader + m_sizes.cbMaximumMessage + m_sizes.cbTrailer);
    return 0;
}

int32_t cTlsStream::RunHandshake(ULONGLONG deadline)
{
    CredHandle* const credentials = cTlsCredentials::Instance().Get();
    if (credentials == nullptr)
        return SF_ERROR_TLS;
    bool first = true;
    for (;;)
    {
        SecBuffer input[2] = {{static_cast<unsigned long>(m_inEnd - m_inBegin), SECBUFFER_TOKEN,
                               m_in.data() + m_inBegin},
                              {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inputDesc{SECBUFFER_VERSION, 2, input};
        SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, output};
        ULONG attributes = 0;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            credentials, first ? nullptr : m_context.Get(), m_target.data(), TLS_CONTEXT_FLAGS, 0,
            0, first ? nullptr : &inputDesc, 0, first ? m_context.Get() : nullptr, &outputDesc,
            &attributes, nullptr);
        if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED))
            m_context.MarkValid();
        first = false;
        const cContextBuffer token(output[0].pvBuffer);
        // A token goes out also with a failure: it is the alert that tells the server why.
        if (output[0].cbBuffer != 0 && output[0].pvBuffer != nullptr)
        {
            int error = 0;
            if (!SendAll(static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer, error) &&
                status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
                return SF_ERROR_TLS;
            if (error != 0)
                return error;
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE)
        {
            // A handshake message larger than the buffer: no server sends one.
            if (m_inBegin == 0 && m_inEnd == m_in.size())
                return SF_ERROR_TLS;
            if (const int32_t code = ReceiveHandshake(deadline))
                return code;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
            return SF_ERROR_TLS;
        // What the package did not read belongs to the next step, or after the handshake to
        // the first records.
        m_inBegin = input[1].BufferType == SECBUFFER_EXTRA ? m_inEnd - input[1].cbBuffer : m_inEnd;
        if (status == SEC_E_OK)
            return 0;
        if (m_inBegin == m_inEnd)
            if (const int32_t code = ReceiveHandshake(deadline))
                return code;
    }
}

int32_t cTlsStream::CheckCertificate()
{
    cCertificateContext certificate;
    if (QueryContextAttributesW(m_context.Get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                certificate.Receive()) != SEC_E_OK ||
        certificate.Get() == nullptr)
        return SF_ERROR_CERTIFICATE;
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof(chainPara);
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // The intermediates come from the server, in the certificate's own store; no revocation
    // check, which would ask the network of an authority the launcher does not know.
    cCertificateChain chain;
    if (!CertGetCertificateChain(nullptr, certificate.Get(), nullptr, certificate.Get()->hCertStore,
                                 &chainPara, 0, nullptr, chain.Receive()) ||
        chain.Get() == nullptr)
        return SF_ERROR_CERTIFICATE;
    // Wine's policy check passes a chain that ends short of any root (a server that sends its
    // own certificate alone, from an authority the store lacks): the chain's own status says
    // so. Only the revocation bits, which no check was asked for, are let through.
    constexpr DWORD TLS_CHAIN_ACCEPTED_STATUS = CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                                CERT_TRUST_IS_OFFLINE_REVOCATION |
                                                CERT_TRUST_IS_NOT_TIME_NESTED;
    if ((chain.Get()->TrustStatus.dwErrorStatus & ~TLS_CHAIN_ACCEPTED_STATUS) != 0)
        return SF_ERROR_CERTIFICATE;
    HTTPSPolicyCallbackData server{};
    server.cbStruct = sizeof(server);
    server.dwAuthType = AUTHTYPE_SERVER;
    server.pwszServerName = m_target.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof(policy);
    policy.pvExtraPolicyPara = &server;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof(verdict);
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.Get(), &policy, &verdict) ||
        verdict.dwError != 0)
        return SF_ERROR_CERTIFICATE;
    return 0;
}

int cTlsStream::ReadSocket(int& number)
{
    if (m_inBegin == m_inEnd)
        m_inBegin = m_inEnd = 0;
    // Room for a whole record behind what is held; what was decrypted already makes room.
    if (m_in.size() - m_inEnd < TLS_RECORD_MAX && m_inBegin != 0)
    {
        std::memmove(m_in.data(), m_in.data() + m_inBegin, m_inEnd - m_inBegin);
        m_inEnd -= m_inBegin;
        m_inBegin = 0;
    }
    const int count =
        recv(m_socket, m_in.data() + m_inEnd, static_cast<int>(m_in.size() - m_inEnd), 0);
    if (count == SOCKET_ERROR)
    {
        number = WSAGetLastError();
        if (number == 0)
            number = SF_ERROR_RECEIVE;
        return -1;
    }
    m_inEnd += static_cast<size_t>(count);
    return count;
}

int32_t cTlsStream::ReceiveHandshake(ULONGLONG deadline)
{
    // The handshake's waits are bounded without touching the socket's own limit, which the
    // caller keeps for the exchange.
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline)
        return SF_ERROR_TIMEOUT;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_socket, &readable);
    const ULONGLONG left = deadline - now;
    timeval limit{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    const int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready == 0)
        return SF_ERROR_TIMEOUT;
    int number = 0;
    const int count = ready == SOCKET_ERROR ? -1 : ReadSocket(number);
    if (count == 0)
        return SF_ERROR_TLS; // closed in the middle of the handshake: the server refused it
    if (count < 0)
        return number == WSAETIMEDOUT ? SF_ERROR_TIMEOUT : number != 0 ? number : SF_ERROR_RECEIVE;
    return 0;
}

bool cTlsStream::SendAll(const char* data, size_t size, int& error)
{
    error = 0;
    while (size != 0)
    {
        const int sent = send(m_socket, data, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
        if (sent == SOCKET_ERROR)
        {
            error = WSAGetLastError();
            if (error == 0)
                error = SF_ERROR_RECEIVE;
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool cTlsStream::Send(const char* data, size_t size, int& error)
{
    error = 0;
    while (size != 0)
    {
        const size_t piece = std::min<size_t>(size, m_sizes.cbMaximumMessage);
        char* const header = m_out.data();
        char* const body = header + m_sizes.cbHeader;
        std::memcpy(body, data, piece);
        SecBuffer buffers[4] = {{m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
                                {static_cast<unsigned long>(piece), SECBUFFER_DATA, body},
                                {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, body + piece},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        if (EncryptMessage(m_context.Get(), 0, &desc, 0) != SEC_E_OK)
        {
            error = SF_ERROR_TLS;
            return false;
        }
        // The header and the data stay where they were given; the trailer may be shorter.
        if (!SendAll(header, buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer,
                     error))
            return false;
        data += piece;
        size -= piece;
    }
    return true;
}

int cTlsStream::Receive(char* buffer, int room, int32_t& error)
{
    error = 0;
    int given = 0;
    const auto give = [&](const char* plain, size_t size)
    {
        const size_t now = std::min<size_t>(size, static_cast<size_t>(room - given));
        std::memcpy(buffer + given, plain, now);
        given += static_cast<int>(now);
        if (now < size)
        {
            m_plain.assign(plain + now, plain + size);
            m_plainBegin = 0;
            m_plainEnd = m_plain.size();
        }
    };
    if (m_plainBegin < m_plainEnd)
    {
        const size_t now = std::min<size_t>(m_plainEnd - m_plainBegin, static_cast<size_t>(room));
        std::memcpy(buffer, m_plain.data() + m_plainBegin, now);
        m_plainBegin += now;
        return static_cast<int>(now);
    }
    for (;;)
    {
        // Every whole record held is decrypted into the caller's room before the socket is
        // asked again: a receive of many records serves one call.
        while (given < room && m_plainBegin == m_plainEnd && m_inBegin < m_inEnd && !m_ended)
        {
            SecBuffer buffers[4] = {{static_cast<unsigned long>(m_inEnd - m_inBegin),
                                     SECBUFFER_DATA, m_in.data() + m_inBegin},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = DecryptMessage(m_context.Get(), &desc, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE)
                break;
            if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED &&
                status != SEC_I_RENEGOTIATE)
            {
                error = SF_ERROR_TLS;
                return -1;
            }
            size_t extra = 0;
            for (const SecBuffer& b : buffers)
            {
                if (b.BufferType == SECBUFFER_DATA && b.cbBuffer != 0)
                    give(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
                if (b.BufferType == SECBUFFER_EXTRA)
                    extra = b.cbBuffer;
            }
            const size_t extraBegin = m_inEnd - extra;
            if (status == SEC_I_CONTEXT_EXPIRED)
                m_ended = true; // the server's close_notify: nothing follows
            if (status == SEC_I_RENEGOTIATE)
            {
                // What follows the handshake message is handed to the package with it.
                m_inBegin = extraBegin;
                if (const int32_t code = Renegotiate(m_in.data() + m_inBegin, m_inEnd - m_inBegin))
                {
                    error = code;
                    return -1;
                }
                continue;
            }
            m_inBegin = extraBegin;
        }
        if (given > 0)
            return given;
        if (m_ended)
            return 0;
        if (m_inEnd - m_inBegin >= TLS_RECORD_MAX)
        {
            error = SF_ERROR_TLS; // a whole record held and none decrypted
            return -1;
        }
        int number = 0;
        const int count = ReadSocket(number);
        if (count == 0)
            return 0; // closed without close_notify: the body's length tells a cut answer
        if (count < 0)
        {
            error = number;
            return -1;
        }
    }
}

int32_t cTlsStream::Renegotiate(const char* data, size_t size)
{
    SecBuffer input[2] = {
        {static_cast<unsigned long>(size), SECBUFFER_TOKEN, const_cast<char*>(data)},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inputDesc{SECBUFFER_VERSION, 2, input};
    SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, output};
    ULONG attributes = 0;
    CredHandle* const credentials = cTlsCredentials::Instance().Get();
    const SECURITY_STATUS status =
        InitializeSecurityContextW(credentials, m_context.Get(), m_target.data(), TLS_CONTEXT_FLAGS,
                                   0, 0, &inputDesc, 0, nullptr, &outputDesc, &attributes, nullptr);
    const cContextBuffer token(output[0].pvBuffer);
    if (output[0].cbBuffer != 0 && output[0].pvBuffer != nullptr)
    {
        int error = 0;
        if (!SendAll(static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer, error))
            return error;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
        return SF_ERROR_TLS;
    m_inBegin = input[1].BufferType == SECBUFFER_EXTRA ? m_inEnd - input[1].cbBuffer : m_inEnd;
    return 0;
}

void cTlsStream::Shutdown()
{
    if (!m_context.IsValid() || m_sizes.cbMaximumMessage == 0)
        return;
    DWORD kind = SCHANNEL_SHUTDOWN;
    SecBuffer control[1] = {{sizeof(kind), SECBUFFER_TOKEN, &kind}};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, control};
    if (ApplyControlToken(m_context.Get(), &controlDesc) != SEC_E_OK)
        return;
    SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, output};
    ULONG attributes = 0;
    InitializeSecurityContextW(cTlsCredentials::Instance().Get(), m_context.Get(), m_target.data(),
                               TLS_CONTEXT_FLAGS, 0, 0, nullptr, 0, nullptr, &outputDesc,
                               &attributes, nullptr);
    const cContextBuffer token(output[0].pvBuffer);
    if (output[0].cbBuffer != 0 && output[0].pvBuffer != nullptr)
    {
        int error = 0;
        SendAll(static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer, error);
    }
}
