// ECDSA P-256 verification through OpenSSL's libcrypto, for the native builds: the public
// point becomes a key of the prime256v1 group (uncompressed: 0x04, x, y), and the record's
// r and s become the DER signature that OpenSSL verifies.
#include "update/release_signature.h"

#include "posix/libcrypto_owners.h"

#include <openssl/core_names.h>

#include <vector>

namespace
{

cPkey PublicKeyOf(const std::array<uint8_t, RECORD_KEY_BYTES>& point)
{
    unsigned char encoded[1 + RECORD_KEY_BYTES];
    encoded[0] = 0x04;
    std::copy(point.begin(), point.end(), encoded + 1);
    cParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                        0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                         sizeof(encoded)) != 1)
        return nullptr;
    cParams params(OSSL_PARAM_BLD_to_param(builder.get()));
    cPkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return cPkey(key);
}

// The record's fixed-size r then s as the DER form OpenSSL verifies; empty on failure.
std::vector<unsigned char> DerSignatureOf(const std::array<uint8_t, RECORD_SIGNATURE_BYTES>& raw)
{
    constexpr int coordinate = static_cast<int>(RECORD_SIGNATURE_BYTES / 2);
    cEcdsaSignature signature(ECDSA_SIG_new());
    cBigNumber r(BN_bin2bn(raw.data(), coordinate, nullptr));
    cBigNumber s(BN_bin2bn(raw.data() + coordinate, coordinate, nullptr));
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1)
        return {};
    // The signature owns both numbers now.
    r.release();
    s.release();
    const int length = i2d_ECDSA_SIG(signature.get(), nullptr);
    if (length <= 0)
        return {};
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    if (i2d_ECDSA_SIG(signature.get(), &cursor) != length)
        return {};
    return der;
}

} // namespace

bool VerifyReleaseSignature(const std::array<uint8_t, RECORD_KEY_BYTES>& key, const char* text,
                            const cReleaseRecord& record)
{
    if (text == nullptr)
        return false;
    const cPkey publicKey = PublicKeyOf(key);
    const std::vector<unsigned char> der = DerSignatureOf(record.m_signature);
    cDigestContext context(EVP_MD_CTX_new());
    if (!publicKey || der.empty() || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, publicKey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), der.data(), der.size(),
                            reinterpret_cast<const unsigned char*>(text),
                            record.m_signedLength) == 1;
}
