// Owners of OpenSSL libcrypto objects, each freed by its destructor: digest contexts, keys,
// key contexts, parameter builders and lists, big numbers and ECDSA signatures.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

struct cLibcryptoFree
{
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

using cDigestContext = std::unique_ptr<EVP_MD_CTX, cLibcryptoFree>;
using cPkey = std::unique_ptr<EVP_PKEY, cLibcryptoFree>;
using cPkeyContext = std::unique_ptr<EVP_PKEY_CTX, cLibcryptoFree>;
using cParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, cLibcryptoFree>;
using cParams = std::unique_ptr<OSSL_PARAM, cLibcryptoFree>;
using cBigNumber = std::unique_ptr<BIGNUM, cLibcryptoFree>;
using cEcdsaSignature = std::unique_ptr<ECDSA_SIG, cLibcryptoFree>;
