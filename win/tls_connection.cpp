// The Windows form of the TLS seam (download/connection.h, StartTls): SChannel through SSPI
// over a connection already made (a direct one, or a proxy's tunnel), so every receive here is
// one of the connection below, with its time limit, and a ShutDown from another thread reaches
// it. No TLS of our own: the handshake, the records and the session cache are the system's.
//
// TLS 1.2 or newer only. The handshake does not decide trust: Wine's SChannel accepts any
// certificate, so the connection asks the system's chain functions itself once the handshake
// is done, with the host's name, as a careful client does on Windows too.
//
// Threads: one download at a time uses a connection; ShutDown may come from any thread. Every
// connection shares one credentials handle (cTlsCredentials), by which, with the host's name,
// SChannel's session cache finds an earlier session to resume where the server allows.
#include "download/connection.h"

#include "net/download_limits.h"
#include "net/download_result.h"
#include "win/sspi_handles.h"

#include <winsock2.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

// What every context asks for: a stream of records, checked for order and replay, encrypted,
// with the package's tokens in buffers it allocates.
constexpr DWORD TLS_CONTEXT_FLAGS = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                    ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                    ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
constexpr DWORD TLS_PROTOCOLS = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
// Room for many records at once: one receive then serves several decrypts, and under Wine a
// receive costs about the same whatever its size (docs/download.md).
constexpr size_t TLS_INPUT_BUFFER = 1024 * 1024;
// A record is at most 16 KiB of data and its framing.
constexpr size_t TLS_RECORD_MAX = 16 * 1024 + 2048;
// Only the revocation bits of a chain's status, for which no check was asked, are let through.
constexpr DWORD TLS_CHAIN_ACCEPTED_STATUS = CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                            CERT_TRUST_IS_OFFLINE_REVOCATION |
                                            CERT_TRUST_IS_NOT_TIME_NESTED;

// The process's client credentials: TLS 1.2 and 1.3, the certificate left to CheckCertificate,
// no client certificate. Created on first use and never destroyed: a kept connection's context
// may outlive any owner here, and both end with the process.
class cTlsCredentials
{
public:
    static cTlsCredentials& Instance()
    {
        static cTlsCredentials* const credentials = new cTlsCredentials();
        return *credentials;
    }
    // Null when the security package gave no credentials.
    CredHandle* Get() { return m_handle.IsValid() ? m_handle.Get() : nullptr; }

private:
    cTlsCredentials()
    {
        SCHANNEL_CRED settings{};
        settings.dwVersion = SCHANNEL_CRED_VERSION;
        settings.grbitEnabledProtocols = TLS_PROTOCOLS;
        settings.dwFlags =
            SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        TimeStamp expiry{};
        wchar_t package[] = UNISP_NAME_W;
        if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &settings,
                                      nullptr, nullptr, m_handle.Receive(), &expiry) == SEC_E_OK)
            m_handle.MarkValid();
    }
    cCredentialsHandle m_handle;
};

// The package's output token, sent whole. A token goes out also with a failure: it is then the
// alert that tells the server why.
bool SendToken(cConnection& connection, const SecBuffer& token)
{
    if (token.cbBuffer == 0 || token.pvBuffer == nullptr)
        return true;
    return connection.Send(static_cast<const char*>(token.pvBuffer), token.cbBuffer);
}

class cTlsConnection final : public cConnection
{
public:
    explicit cTlsConnection(const std::string& host)
        : m_target(host.begin(), host.end()), m_in(TLS_INPUT_BUFFER)
    {
    }

    // The connection below, which the handshake used, becomes this one's own.
    void Adopt(std::unique_ptr<cConnection> below) { m_owned = std::move(below); }

    // The handshake within SF_CONNECT_TIMEOUT_MS, then the checks of the protocol and the
    // certificate. Answers 0 or a result code.
    int32_t Handshake(cConnection& below)
    {
        m_inner = &below;
        if (const int32_t code = RunHandshake())
            return code;
        SecPkgContext_ConnectionInfo connection{};
        if (QueryContextAttributesW(m_context.Get(), SECPKG_ATTR_CONNECTION_INFO, &connection) !=
                SEC_E_OK ||
            (connection.dwProtocol & TLS_PROTOCOLS) == 0)
            return SF_ERROR_TLS;
        if (const int32_t code = CheckCertificate())
            return code;
        if (QueryContextAttributesW(m_context.Get(), SECPKG_ATTR_STREAM_SIZES, &m_sizes) !=
                SEC_E_OK ||
            m_sizes.cbMaximumMessage == 0)
            return SF_ERROR_TLS;
        m_out.resize(m_sizes.cbHeader + m_sizes.cbMaximumMessage + m_sizes.cbTrailer);
        return 0;
    }

    bool Send(const char* data, size_t size) override
    {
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
                return false;
            // The header and the data stay where they were given; the trailer may be shorter.
            if (!m_inner->Send(header,
                               buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer))
                return false;
            data += piece;
            size -= piece;
        }
        return true;
    }

    cReceived Receive(char* buffer, size_t room, uint32_t limitMs) override
    {
        if (m_plainBegin < m_plainEnd)
        {
            const size_t now = std::min(m_plainEnd - m_plainBegin, room);
            std::memcpy(buffer, m_plain.data() + m_plainBegin, now);
            m_plainBegin += now;
            return {static_cast<int64_t>(now), 0, false};
        }
        size_t given = 0;
        for (;;)
        {
            // Every whole record held is decrypted into the caller's room before the connection
            // is asked again: one receive of many records serves one call.
            while (given < room && m_plainBegin == m_plainEnd && m_inBegin < m_inEnd && !m_ended)
            {
                const cReceived failed = DecryptRecord(buffer, room, given);
                if (failed.count < 0)
                    return failed;
                if (failed.count == 0)
                    break; // the rest of the record is still on its way
            }
            if (given > 0)
                return {static_cast<int64_t>(given), 0, false};
            if (m_ended)
                return {0, 0, false};
            if (m_inEnd - m_inBegin >= TLS_RECORD_MAX)
                return {-1, SF_ERROR_TLS, false}; // a whole record held and none decrypted
            const cReceived received = ReceiveMore(limitMs);
            // Closed without close_notify: the answer's length tells a cut one.
            if (received.count <= 0)
                return received;
        }
    }

    bool HasPendingInput() override
    {
        return m_plainBegin < m_plainEnd || m_inBegin < m_inEnd || m_inner->HasPendingInput();
    }

    void ShutDown() override { m_inner->ShutDown(); }

private:
    int32_t RunHandshake()
    {
        CredHandle* const credentials = cTlsCredentials::Instance().Get();
        if (credentials == nullptr)
            return SF_ERROR_TLS;
        const ULONGLONG deadline = GetTickCount64() + SF_CONNECT_TIMEOUT_MS;
        bool first = true;
        for (;;)
        {
            const cContextStep step = StepContext(credentials, first);
            first = false;
            if (step.status == SEC_E_INCOMPLETE_MESSAGE)
            {
                if (const int32_t code = ReceiveHandshake(deadline))
                    return code;
                continue;
            }
            if (step.status != SEC_E_OK && step.status != SEC_I_CONTINUE_NEEDED)
                return SF_ERROR_TLS;
            if (!step.sent)
                return SF_ERROR_TLS;
            // What the package did not read belongs to its next step or, after the handshake,
            // to the first records.
            m_inBegin = m_inEnd - step.unread;
            if (step.status == SEC_E_OK)
                return 0;
            if (m_inBegin == m_inEnd)
                if (const int32_t code = ReceiveHandshake(deadline))
                    return code;
        }
    }

    // More of the server's handshake, within what is left of its time. A stop reaches the wait
    // through ShutDown, which the download watching the connection below calls.
    int32_t ReceiveHandshake(ULONGLONG deadline)
    {
        // A handshake message larger than the buffer: no server sends one.
        if (m_inBegin == 0 && m_inEnd == m_in.size())
            return SF_ERROR_TLS;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return SF_ERROR_TIMEOUT;
        const cReceived received = ReceiveMore(static_cast<uint32_t>(deadline - now));
        if (received.count > 0)
            return 0;
        // Closed, or reset, in the middle of the handshake: the server refused it (a server of
        // an older protocol answers so).
        return received.count == 0 || received.peerEnded ? SF_ERROR_TLS : received.code;
    }

    // One receive of the connection below into the room behind the bytes held.
    cReceived ReceiveMore(uint32_t limitMs)
    {
        if (m_inBegin == m_inEnd)
            m_inBegin = m_inEnd = 0;
        if (m_in.size() - m_inEnd < TLS_RECORD_MAX && m_inBegin != 0)
        {
            std::memmove(m_in.data(), m_in.data() + m_inBegin, m_inEnd - m_inBegin);
            m_inEnd -= m_inBegin;
            m_inBegin = 0;
        }
        const cReceived received =
            m_inner->Receive(m_in.data() + m_inEnd, m_in.size() - m_inEnd, limitMs);
        if (received.count > 0)
            m_inEnd += static_cast<size_t>(received.count);
        return received;
    }

    // Decrypts the record at m_inBegin into the caller's room (what does not fit is kept for
    // the next Receive). Its count: 1 when a record was read, 0 when the record is not whole
    // yet, -1 with the code of a failure.
    cReceived DecryptRecord(char* buffer, size_t room, size_t& given)
    {
        SecBuffer buffers[4] = {{static_cast<unsigned long>(m_inEnd - m_inBegin), SECBUFFER_DATA,
                                 m_in.data() + m_inBegin},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = DecryptMessage(m_context.Get(), &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return {0, 0, false};
        if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE)
            return {-1, SF_ERROR_TLS, false};
        size_t extra = 0;
        for (const SecBuffer& b : buffers)
        {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer != 0)
            {
                const char* const plain = static_cast<const char*>(b.pvBuffer);
                const size_t now = std::min<size_t>(b.cbBuffer, room - given);
                std::memcpy(buffer + given, plain, now);
                given += now;
                if (now < b.cbBuffer)
                {
                    m_plain.assign(plain + now, plain + b.cbBuffer);
                    m_plainBegin = 0;
                    m_plainEnd = m_plain.size();
                }
            }
            if (b.BufferType == SECBUFFER_EXTRA)
                extra = b.cbBuffer;
        }
        m_inBegin = m_inEnd - extra;
        if (status == SEC_I_CONTEXT_EXPIRED)
            m_ended = true; // the server's close_notify: nothing follows
        if (status == SEC_I_RENEGOTIATE)
            if (const int32_t code = TakeHandshakeMessage())
                return {-1, code, false};
        return {1, 0, false};
    }

    // A handshake message after the handshake (TLS 1.3's session tickets): handed to the
    // package with whatever follows it.
    int32_t TakeHandshakeMessage()
    {
        const cContextStep step = StepContext(cTlsCredentials::Instance().Get(), false);
        if (!step.sent || (step.status != SEC_E_OK && step.status != SEC_I_CONTINUE_NEEDED))
            return SF_ERROR_TLS;
        m_inBegin = m_inEnd - step.unread;
        return 0;
    }

    // One call of the handshake's function: it reads what has come from the server (nothing on
    // the first call, which makes the context), and whatever token it gives is sent at once.
    struct cContextStep
    {
        SECURITY_STATUS status;
        bool sent;
        // Bytes at the end of what has come that the package left for its next step.
        unsigned long unread;
    };
    cContextStep StepContext(CredHandle* credentials, bool first)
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
        const cContextBuffer token(output[0].pvBuffer);
        const bool sent = SendToken(*m_inner, output[0]);
        return {status, sent, input[1].BufferType == SECBUFFER_EXTRA ? input[1].cbBuffer : 0};
    }

    int32_t CheckCertificate()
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
        // The intermediates come from the server, in the certificate's own store. No revocation
        // check: it would ask the network of authorities the launcher knows nothing of.
        cCertificateChain chain;
        if (!CertGetCertificateChain(nullptr, certificate.Get(), nullptr,
                                     certificate.Get()->hCertStore, &chainPara, 0, nullptr,
                                     chain.Receive()) ||
            chain.Get() == nullptr)
            return SF_ERROR_CERTIFICATE;
        // Wine's policy check passes a chain that ends short of any root (a server that sends
        // its own certificate alone, from an authority the store lacks); the chain's own status
        // says so.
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
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.Get(), &policy,
                                              &verdict) ||
            verdict.dwError != 0)
            return SF_ERROR_CERTIFICATE;
        return 0;
    }

    // The connection below: the caller's during the handshake, this one's own afterwards.
    cConnection* m_inner = nullptr;
    std::unique_ptr<cConnection> m_owned;
    // The host's name: what the certificate must name, the SNI, the session cache's key.
    std::wstring m_target;
    cSecurityContext m_context;
    SecPkgContext_StreamSizes m_sizes{};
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

} // namespace

int32_t StartTls(std::unique_ptr<cConnection>& connection, const std::string& host)
{
    auto secure = std::make_unique<cTlsConnection>(host);
    cConnection& plain = *connection;
    // The connection below moves into the TLS one only once the handshake is done: until then
    // the caller's owner keeps it, and keeps it on a failure.
    const int32_t code = secure->Handshake(plain);
    if (code == 0)
    {
        secure->Adopt(std::move(connection));
        connection = std::move(secure);
    }
    return code;
}
