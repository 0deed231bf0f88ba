// SHA-256 through Windows CNG (bcrypt.dll): one algorithm provider and one hash object per
// digest, each held by its owner.
#include "net/sha256.h"

#include "win/bcrypt_handle.h"

#include <limits>

struct cSha256::cState
{
    cBcryptAlgorithm m_algorithm{BCRYPT_SHA256_ALGORITHM};
    cBcryptHash m_hash;
    bool m_failed = false;
};

cSha256::cSha256() : m_state(new cState)
{
    // With no object buffer of ours, CNG keeps the hash state itself (Windows 7 and later).
    if (m_state->m_algorithm.Get() == nullptr ||
        !Succeeded(BCryptCreateHash(m_state->m_algorithm.Get(), m_state->m_hash.Receive(), nullptr,
                                    0, nullptr, 0, 0)))
        m_state->m_failed = true;
}

cSha256::~cSha256() = default;

bool cSha256::IsReady() const
{
    return m_state->m_hash.Get() != nullptr;
}

void cSha256::Add(const void* data, size_t size)
{
    if (m_state->m_failed)
        return;
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0)
    {
        const ULONG part = static_cast<ULONG>(
            size < std::numeric_limits<ULONG>::max() ? size : std::numeric_limits<ULONG>::max());
        if (!Succeeded(BCryptHashData(m_state->m_hash.Get(), bytes, part, 0)))
        {
            m_state->m_failed = true;
            return;
        }
        bytes += part;
        size -= part;
    }
}

bool cSha256::Finish(cSha256Value& digest)
{
    if (m_state->m_failed)
        return false;
    // Spent, whatever the outcome.
    m_state->m_failed = true;
    cSha256Value result{};
    if (!Succeeded(BCryptFinishHash(m_state->m_hash.Get(), result.data(),
                                    static_cast<ULONG>(result.size()), 0)))
        return false;
    digest = result;
    return true;
}
