// cSha256 through OpenSSL's libcrypto (EVP), the Linux build of the tool.
#include "tools/sha256.h"

#include <openssl/evp.h>

// A constructor cannot return an error, so any failed step is kept in m_failed and comes out as
// false from Finish.
struct cSha256::cState
{
    cState() : m_context(EVP_MD_CTX_new())
    {
        m_failed = m_context == nullptr || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1;
    }
    ~cState() { EVP_MD_CTX_free(m_context); }
    cState(const cState&) = delete;
    cState& operator=(const cState&) = delete;

    EVP_MD_CTX* m_context;
    bool m_failed;
};

cSha256::cSha256() : m_state(new cState) {}

cSha256::~cSha256() = default;

void cSha256::Update(const void* data, size_t length)
{
    // After a failure further data is ignored. Empty input is skipped too, which leaves the digest
    // as it was.
    if (!m_state->m_failed && length != 0)
        m_state->m_failed = EVP_DigestUpdate(m_state->m_context, data, length) != 1;
}

bool cSha256::Finish(std::array<uint8_t, 32>& digest)
{
    if (m_state->m_failed)
        return false;
    std::array<uint8_t, 32> result{};
    unsigned int length = 0;
    m_state->m_failed = true; // spent, whatever the outcome
    // The result goes to a local array first, so the caller's digest changes only on full success.
    if (EVP_DigestFinal_ex(m_state->m_context, result.data(), &length) != 1 ||
        length != result.size())
        return false;
    digest = result;
    return true;
}
