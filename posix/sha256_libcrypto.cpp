// SHA-256 through OpenSSL's libcrypto (EVP), for the native builds: the publisher's tool on
// Linux, and the portable code's tests and fuzzing, which so check digests for real.
#include "net/sha256.h"

#include "posix/libcrypto_owners.h"

#include <openssl/evp.h>

struct cSha256::cState
{
    cDigestContext m_context{EVP_MD_CTX_new()};
    bool m_failed = false;
};

cSha256::cSha256() : m_state(new cState)
{
    m_state->m_failed = !m_state->m_context ||
                        EVP_DigestInit_ex(m_state->m_context.get(), EVP_sha256(), nullptr) != 1;
}

cSha256::~cSha256() = default;

bool cSha256::IsReady() const
{
    return m_state->m_context != nullptr;
}

void cSha256::Add(const void* data, size_t size)
{
    if (!m_state->m_failed && size != 0)
        m_state->m_failed = EVP_DigestUpdate(m_state->m_context.get(), data, size) != 1;
}

bool cSha256::Finish(cSha256Value& digest)
{
    if (m_state->m_failed)
        return false;
    // Spent, whatever the outcome.
    m_state->m_failed = true;
    cSha256Value result{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->m_context.get(), result.data(), &length) != 1 ||
        length != result.size())
        return false;
    digest = result;
    return true;
}
