// SHA-256 through Windows CNG (bcrypt.dll): one algorithm provider and one hash object per
// digest, both released by their owner.
#include "net/sha256_digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <limits>

namespace
{
// Negative NTSTATUS values are warnings and errors; success and informational codes are not
// negative.
bool Succeeded(NTSTATUS status)
{
    return status >= 0;
}
} // namespace

cSha256Digest::cSha256Digest()
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return;
    // Stored before the hash is created, so the destructor closes the provider even when that next
    // step fails and m_hash stays null.
    m_algorithm = algorithm;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // With no object buffer of ours, CNG keeps the hash state itself (Windows 7 and later).
    if (Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)))
        m_hash = hash;
}

cSha256Digest::~cSha256Digest()
{
    // The hash goes first, since it was created from the provider closed below.
    if (m_hash != nullptr)
        BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(m_hash));
    if (m_algorithm != nullptr)
        BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(m_algorithm), 0);
}

void cSha256Digest::Add(const void* data, size_t size)
{
    if (m_hash == nullptr || m_failed)
        return;
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0)
    {
        // CNG counts in 32-bit ULONG while size_t may be wider: 5368709120 bytes go in as
        // 4294967295, then 1073741825.
        const ULONG part = static_cast<ULONG>(
            size < std::numeric_limits<ULONG>::max() ? size : std::numeric_limits<ULONG>::max());
        if (!Succeeded(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(m_hash), bytes, part, 0)))
        {
            // A lost piece would make the digest wrong, so the failure sticks: later Adds do
            // nothing and Finish answers false.
            m_failed = true;
            return;
        }
        bytes += part;
        size -= part;
    }
}

bool cSha256Digest::Finish(std::array<uint8_t, 32>& digest)
{
    if (m_hash == nullptr || m_failed)
        return false;
    m_failed = !Succeeded(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(m_hash), digest.data(),
                                           static_cast<ULONG>(digest.size()), 0));
    return !m_failed;
}

bool Sha256Of(const void* data, size_t size, std::array<uint8_t, 32>& digest)
{
    cSha256Digest hash;
    // No IsReady check is needed: without a hash object Add returns at once and Finish gives
    // false.
    hash.Add(data, size);
    return hash.Finish(digest);
}
