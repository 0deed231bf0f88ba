// ECDSA P-256 verification through Windows CNG (bcrypt.dll). The public point is imported as
// a BCRYPT_ECCPUBLIC_BLOB: the blob header, then x and y.
#include "update/release_signature.h"

#include "net/sha256.h"
#include "win/bcrypt_handle.h"

#include <cstring>

bool VerifyReleaseSignature(const std::array<uint8_t, RECORD_KEY_BYTES>& key, const char* text,
                            const cReleaseRecord& record)
{
    std::array<uint8_t, RECORD_DIGEST_BYTES> digest{};
    if (text == nullptr || !Sha256Of(text, record.m_signedLength, digest))
        return false;

    cBcryptAlgorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (algorithm.Get() == nullptr)
        return false;
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + RECORD_KEY_BYTES];
    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = RECORD_KEY_BYTES / 2;
    std::memcpy(blob, &header, sizeof(header));
    std::memcpy(blob + sizeof(header), key.data(), key.size());
    cBcryptKey publicKey;
    if (!Succeeded(BCryptImportKeyPair(algorithm.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                       publicKey.Receive(), blob, sizeof(blob), 0)))
        return false;
    // CNG takes the signature as r then s, which is the record's form.
    std::array<uint8_t, RECORD_SIGNATURE_BYTES> signature = record.m_signature;
    return Succeeded(BCryptVerifySignature(publicKey.Get(), nullptr, digest.data(),
                                           static_cast<ULONG>(digest.size()), signature.data(),
                                           static_cast<ULONG>(signature.size()), 0));
}
