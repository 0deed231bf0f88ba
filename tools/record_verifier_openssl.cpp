// The record check's cryptography from OpenSSL's libcrypto: the record's fixed-size r and s
// are turned into the DER form that EVP_DigestVerify takes.
#include "tools/record_verifier.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// This struct does not free the key it holds; ~cRecordVerifier frees m_pkey before it deletes the
// struct.
struct cRecordVerifier::cKey
{
    EVP_PKEY* m_pkey = nullptr;
};

namespace
{
const int COORDINATE_BYTES = RECORD_SIGNATURE_BYTES / 2;

struct cCloseFile
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct cFreeDigestContext
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct cFreeSignature
{
    void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};

// The group name is asked only of an EC key, and must match in full; a key on any other curve is
// turned down.
bool IsP256(EVP_PKEY* key)
{
    char group[64] = {};
    size_t length = 0;
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group),
                                          &length) == 1 &&
           std::strcmp(group, "prime256v1") == 0;
}

// A public key file, or else a private key file: a publisher may point at either.
EVP_PKEY* ReadKey(const std::filesystem::path& file, std::string& problem)
{
    // Each form gets a freshly opened file, since the failed public read has moved the stream past
    // the key. A file that cannot be opened ends the search at once.
    for (bool isPublic : {true, false})
    {
        std::unique_ptr<std::FILE, cCloseFile> in(std::fopen(file.string().c_str(), "rb"));
        if (!in)
        {
            problem = "cannot read the key file: " + std::string(std::strerror(errno));
            return nullptr;
        }
        EVP_PKEY* key = isPublic ? PEM_read_PUBKEY(in.get(), nullptr, nullptr, nullptr)
                                 : PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr);
        // The caller owns the key returned here and has to free it.
        if (key != nullptr)
            return key;
    }
    problem = "not a PEM public key";
    return nullptr;
}

} // namespace

cRecordVerifier::cRecordVerifier(const std::filesystem::path& pemFile, std::string& problem)
{
    EVP_PKEY* key = ReadKey(pemFile, problem);
    if (key == nullptr)
        return;
    if (!IsP256(key))
    {
        // m_key is still null at this point, so the destructor would not free this key.
        EVP_PKEY_free(key);
        problem = "not an ECDSA P-256 (prime256v1) key";
        return;
    }
    // m_key is set only for a key that passed the curve test, which is what Loaded() reports.
    m_key = new cKey{key};
}

cRecordVerifier::~cRecordVerifier()
{
    if (m_key != nullptr)
        EVP_PKEY_free(m_key->m_pkey);
    delete m_key;
}

bool cRecordVerifier::Verifies(const std::string& text,
                               const std::array<uint8_t, RECORD_SIGNATURE_BYTES>& signature) const
{
    if (m_key == nullptr)
        return false;
    std::unique_ptr<ECDSA_SIG, cFreeSignature> parsed(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), COORDINATE_BYTES, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + COORDINATE_BYTES, COORDINATE_BYTES, nullptr);
    // On success ECDSA_SIG_set0 takes ownership of r and s, so they are freed by hand only in this
    // failure branch. BN_free accepts null, which covers the case where just one was allocated.
    if (!parsed || r == nullptr || s == nullptr || ECDSA_SIG_set0(parsed.get(), r, s) != 1)
    {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // The first call, with no buffer, only measures. DER length varies with the numbers: two
    // 32-byte values with the top bit clear take 70 bytes, and each top bit that is set adds a
    // zero byte, up to 72.
    const int derLength = i2d_ECDSA_SIG(parsed.get(), nullptr);
    if (derLength <= 0)
        return false;
    std::vector<unsigned char> der(static_cast<size_t>(derLength));
    // The encoder moves the pointer it is given past what it wrote, so it gets a copy of the
    // buffer's start.
    unsigned char* cursor = der.data();
    i2d_ECDSA_SIG(parsed.get(), &cursor);
    std::unique_ptr<EVP_MD_CTX, cFreeDigestContext> context(EVP_MD_CTX_new());
    // Only 1 means a match. A wrong signature (0) and a library error (negative) both come out as
    // false.
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key->m_pkey) ==
               1 &&
           EVP_DigestVerify(context.get(), der.data(), der.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}
