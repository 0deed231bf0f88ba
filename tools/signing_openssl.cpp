// The record signer's cryptography from OpenSSL's libcrypto: PEM keys of any of OpenSSL's
// private-key forms (SEC 1 "EC PRIVATE KEY" or PKCS #8), SHA-256, and ECDSA whose DER
// signature is turned into the record's fixed-size r and s.
#include "tools/signing_backend.h"

#include "posix/libcrypto_owners.h"
#include "product/std_file.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// Plain holder without a destructor; FreeSigningKey releases both the OpenSSL key and the struct.
struct cSigningKey
{
    EVP_PKEY* m_key = nullptr;
};

namespace
{
const size_t COORDINATE_BYTES = RECORD_SIGNATURE_BYTES / 2;

} // namespace

cSigningKey* LoadSigningKey(const std::filesystem::path& file, std::string& problem)
{
    cStdFile in(std::fopen(file.string().c_str(), "rb"));
    if (!in)
    {
        problem = "cannot read the key file: " + std::string(std::strerror(errno));
        return nullptr;
    }
    // With no callback and no passphrase given, OpenSSL's default applies: it asks for the
    // passphrase of an encrypted key on the terminal.
    EVP_PKEY* key = PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr);
    if (key == nullptr)
    {
        problem = "not a PEM private key (a public key signs nothing)";
        return nullptr;
    }
    char group[64] = {};
    size_t groupLength = 0;
    // The group name is read only from an EC key, and the zeroed buffer is compared only after
    // that read succeeded.
    const bool isP256 = EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
                        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group,
                                                       sizeof(group), &groupLength) == 1 &&
                        std::strcmp(group, "prime256v1") == 0;
    if (!isP256)
    {
        // Nothing owns the raw key yet, so it has to be freed before this return.
        EVP_PKEY_free(key);
        problem = "not an ECDSA P-256 (prime256v1) key";
        return nullptr;
    }
    // The caller owns the result and gives it back through FreeSigningKey.
    return new cSigningKey{key};
}

void FreeSigningKey(cSigningKey* key)
{
    if (key == nullptr)
        return;
    EVP_PKEY_free(key->m_key);
    delete key;
}

bool SignText(const cSigningKey& key, const std::string& text,
              std::array<uint8_t, RECORD_SIGNATURE_BYTES>& signature)
{
    cDigestContext context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.m_key) != 1)
        return false;
    size_t derLength = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    // Without an output buffer this call signs nothing and only reports the largest size the DER
    // signature can have.
    if (EVP_DigestSign(context.get(), nullptr, &derLength, data, text.size()) != 1)
        return false;
    std::vector<unsigned char> der(derLength);
    // This call makes the signature and sets derLength to the real size, which may be smaller than
    // the buffer. That is why derLength, not der.size(), goes to the parser.
    if (EVP_DigestSign(context.get(), der.data(), &derLength, data, text.size()) != 1)
        return false;
    // The parser moves this pointer forward, so it is kept apart from the buffer.
    const unsigned char* cursor = der.data();
    cEcdsaSignature parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)));
    if (!parsed)
        return false;
    // r and s still belong to `parsed` and must not be freed here.
    const BIGNUM* r = ECDSA_SIG_get0_r(parsed.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(parsed.get());
    // DER drops leading zeros, so each number is padded back to full width: an r of 31 significant
    // bytes gets one zero byte in front, and s still starts at COORDINATE_BYTES.
    // cRecordVerifier::Verifies splits the signature at the same place.
    return BN_bn2binpad(r, signature.data(), COORDINATE_BYTES) ==
               static_cast<int>(COORDINATE_BYTES) &&
           BN_bn2binpad(s, signature.data() + COORDINATE_BYTES, COORDINATE_BYTES) ==
               static_cast<int>(COORDINATE_BYTES);
}
