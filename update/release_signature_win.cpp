// ECDSA P-256 verification through Windows CNG (bcrypt.dll). The public point is imported as
// a BCRYPT_ECCPUBLIC_BLOB: the blob header, then x and y.
#include "update/release_signature.h"

#include "net/sha256_digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>

namespace
{
// An NTSTATUS holds its severity in the top bits: success and informational codes are zero or
// above, warnings and errors are negative.
bool Succeeded(NTSTATUS status)
{
    return status >= 0;
}

// Owns one CNG provider handle. A failed open leaves it null, which the caller must test through
// Get() before use; copying is deleted so that the handle is closed once.
class cAlgorithmHandle
{
public:
    explicit cAlgorithmHandle(LPCWSTR name)
    {
        if (!Succeeded(BCryptOpenAlgorithmProvider(&m_handle, name, nullptr, 0)))
            m_handle = nullptr;
    }
    ~cAlgorithmHandle()
    {
        if (m_handle != nullptr)
            BCryptCloseAlgorithmProvider(m_handle, 0);
    }
    cAlgorithmHandle(const cAlgorithmHandle&) = delete;
    cAlgorithmHandle& operator=(const cAlgorithmHandle&) = delete;
    BCRYPT_ALG_HANDLE Get() const { return m_handle; }

private:
    BCRYPT_ALG_HANDLE m_handle = nullptr;
};

// Owns one imported key. Receive() hands out the address of the handle for the import to fill, so
// it serves one import per object: a second would overwrite the first handle without destroying
// it.
class cKeyHandle
{
public:
    cKeyHandle() = default;
    ~cKeyHandle()
    {
        if (m_handle != nullptr)
            BCryptDestroyKey(m_handle);
    }
    cKeyHandle(const cKeyHandle&) = delete;
    cKeyHandle& operator=(const cKeyHandle&) = delete;
    BCRYPT_KEY_HANDLE* Receive() { return &m_handle; }
    BCRYPT_KEY_HANDLE Get() const { return m_handle; }

private:
    BCRYPT_KEY_HANDLE m_handle = nullptr;
};

} // namespace

bool VerifyReleaseSignature(const std::array<uint8_t, RECORD_KEY_BYTES>& key, const char* text,
                            const cReleaseRecord& record)
{
    std::array<uint8_t, RECORD_DIGEST_BYTES> digest{};
    // Only the first m_signedLength bytes are hashed, so the signature line stays outside its own
    // digest. `text` must be the very buffer the record was parsed from, since that length is an
    // offset into it.
    if (text == nullptr || !Sha256Of(text, record.m_signedLength, digest))
        return false;

    cAlgorithmHandle algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (algorithm.Get() == nullptr)
        return false;
    // The header is two 32-bit fields, so the blob takes 8 + 64 = 72 bytes. cbKey is the size of
    // one coordinate, 64 / 2 = 32, not of the whole point.
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + RECORD_KEY_BYTES];
    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = RECORD_KEY_BYTES / 2;
    std::memcpy(blob, &header, sizeof(header));
    std::memcpy(blob + sizeof(header), key.data(), key.size());
    // Declared after `algorithm`, so it is destroyed first: the key goes before its provider is
    // closed.
    cKeyHandle publicKey;
    if (!Succeeded(BCryptImportKeyPair(algorithm.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                       publicKey.Receive(), blob, sizeof(blob), 0)))
        return false;
    // CNG takes the signature as r then s, which is the record's form.
    std::array<uint8_t, RECORD_SIGNATURE_BYTES> signature = record.m_signature;
    // ECDSA has no padding, hence the null and the 0. A signature that does not match comes back
    // as an error status, so it gives false just like a failed call.
    return Succeeded(BCryptVerifySignature(publicKey.Get(), nullptr, digest.data(),
                                           static_cast<ULONG>(digest.size()), signature.data(),
                                           static_cast<ULONG>(signature.size()), 0));
}
