// SHA-256 for the version tags that make-version-list gives each file, from the platform's
// cryptography rather than code of the tool's own: OpenSSL's libcrypto in the Linux build
// (sha256_openssl.cpp), Windows CNG in the Windows build (sha256_cng.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class cSha256
{
public:
    cSha256();
    ~cSha256();
    cSha256(const cSha256&) = delete;
    cSha256& operator=(const cSha256&) = delete;

    void Update(const void* data, size_t length);
    // The digest of everything given to Update. False when the library failed at any point
    // (no hash object, a failed step); `digest` is unchanged then. The object is spent
    // afterwards.
    bool Finish(std::array<uint8_t, 32>& digest);

private:
    // The library's own hash state, behind a pointer so that this header names no library.
    struct cState;
    std::unique_ptr<cState> m_state;
};

// Lower-case hexadecimal text of a digest.
std::string HexDigest(const std::array<uint8_t, 32>& digest);
