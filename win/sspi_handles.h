// Owners for the security package's handles and the certificates behind a TLS connection:
// a credentials handle, a security context, a buffer the package allocated, a certificate
// context and a certificate chain. Each releases what it holds in its destructor and is never
// copied.
#pragma once

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>

#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

class cCredentialsHandle
{
public:
    cCredentialsHandle() = default;
    ~cCredentialsHandle()
    {
        if (m_valid)
            FreeCredentialsHandle(&m_handle);
    }
    cCredentialsHandle(const cCredentialsHandle&) = delete;
    cCredentialsHandle& operator=(const cCredentialsHandle&) = delete;

    bool IsValid() const { return m_valid; }
    CredHandle* Get() { return &m_handle; }
    // For AcquireCredentialsHandle to fill; call once, on an empty owner.
    CredHandle* Receive() { return &m_handle; }
    void MarkValid() { m_valid = true; }

private:
    CredHandle m_handle{};
    bool m_valid = false;
};

class cSecurityContext
{
public:
    cSecurityContext() = default;
    ~cSecurityContext() { Delete(); }
    cSecurityContext(const cSecurityContext&) = delete;
    cSecurityContext& operator=(const cSecurityContext&) = delete;

    bool IsValid() const { return m_valid; }
    CtxtHandle* Get() { return &m_handle; }
    // The first InitializeSecurityContext fills the handle; it is ours from then on, whatever
    // that call answers, as long as it gave a handle back.
    void MarkValid() { m_valid = true; }
    void Delete()
    {
        if (m_valid)
            DeleteSecurityContext(&m_handle);
        m_valid = false;
    }

private:
    CtxtHandle m_handle{};
    bool m_valid = false;
};

// A token the package allocated (ISC_REQ_ALLOCATE_MEMORY).
class cContextBuffer
{
public:
    explicit cContextBuffer(void* buffer) : m_buffer(buffer) {}
    ~cContextBuffer()
    {
        if (m_buffer != nullptr)
            FreeContextBuffer(m_buffer);
    }
    cContextBuffer(const cContextBuffer&) = delete;
    cContextBuffer& operator=(const cContextBuffer&) = delete;

private:
    void* m_buffer;
};

class cCertificateContext
{
public:
    cCertificateContext() = default;
    ~cCertificateContext()
    {
        if (m_context != nullptr)
            CertFreeCertificateContext(m_context);
    }
    cCertificateContext(const cCertificateContext&) = delete;
    cCertificateContext& operator=(const cCertificateContext&) = delete;

    PCCERT_CONTEXT Get() const { return m_context; }
    // For QueryContextAttributes to fill; call once, on an empty owner.
    PCCERT_CONTEXT* Receive() { return &m_context; }

private:
    PCCERT_CONTEXT m_context = nullptr;
};

class cCertificateChain
{
public:
    cCertificateChain() = default;
    ~cCertificateChain()
    {
        if (m_chain != nullptr)
            CertFreeCertificateChain(m_chain);
    }
    cCertificateChain(const cCertificateChain&) = delete;
    cCertificateChain& operator=(const cCertificateChain&) = delete;

    PCCERT_CHAIN_CONTEXT Get() const { return m_chain; }
    // For CertGetCertificateChain to fill; call once, on an empty owner.
    PCCERT_CHAIN_CONTEXT* Receive() { return &m_chain; }

private:
    PCCERT_CHAIN_CONTEXT m_chain = nullptr;
};
