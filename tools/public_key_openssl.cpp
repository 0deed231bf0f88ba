// The publisher's public key through OpenSSL's libcrypto: the PEM key's point coordinates, each
// as 32 big-endian bytes, x then y.
#include "tools/public_key.h"

#include "posix/libcrypto_owners.h"
#include "product/std_file.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>

namespace
{

// The key type is tested first, so the group name is only asked of an EC key. The whole name must
// match: an EC key on another curve, such as secp384r1, fails here.
bool IsP256(EVP_PKEY* key)
{
    char group[64] = {};
    size_t length = 0;
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group),
                                          &length) == 1 &&
           std::strcmp(group, "prime256v1") == 0;
}

} // namespace

bool ReadPublicKeyPoint(const std::filesystem::path& file, cSigningKeyPoint& point,
                        std::string& problem)
{
    cPkey key;
    // The public form is tried first, then the private one. The file is opened anew for each try
    // because the failed first read has already consumed the stream.
    for (bool isPublic : {true, false})
    {
        cStdFile in(std::fopen(file.string().c_str(), "rb"));
        if (!in)
        {
            problem = "cannot read the key file: " + std::string(std::strerror(errno));
            return false;
        }
        key.reset(isPublic ? PEM_read_PUBKEY(in.get(), nullptr, nullptr, nullptr)
                           : PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
        if (key)
            break;
    }
    if (!key)
    {
        problem = "not a PEM public key";
        return false;
    }
    if (!IsP256(key.get()))
    {
        problem = "not an ECDSA P-256 (prime256v1) key";
        return false;
    }
    // The coordinates as numbers, whatever form the file stores the point in.
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    // If reading x fails, y is not asked for and stays null. Both go to owners straight after, so
    // each return below frees whatever was allocated.
    const bool read = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                      EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
    const cBigNumber ownedX(x);
    const cBigNumber ownedY(y);
    constexpr int coordinate = static_cast<int>(SIGNING_KEY_POINT_BYTES / 2);
    cSigningKeyPoint result{};
    // BN_bn2binpad fills the full width with leading zeros, so an x of 31 significant bytes still
    // takes 32 and y starts at its fixed offset. A failed read stops the test before a null number
    // is used.
    if (!read || BN_bn2binpad(x, result.data(), coordinate) != coordinate ||
        BN_bn2binpad(y, result.data() + coordinate, coordinate) != coordinate)
    {
        problem = "the key's public point cannot be read";
        return false;
    }
    point = result;
    return true;
}
