// SHA-256 for builds without the platform's cryptography (the native sanitizer and fuzz
// builds of the portable code; the launcher itself is built for Windows only, with CNG).
// Nothing is hashed and every digest fails, so whatever relies on one refuses.
#include "net/sha256_digest.h"

cSha256Digest::cSha256Digest() = default;

cSha256Digest::~cSha256Digest() = default;

void cSha256Digest::Add(const void*, size_t) {}

bool cSha256Digest::Finish(std::array<uint8_t, 32>&)
{
    return false;
}

bool Sha256Of(const void*, size_t, std::array<uint8_t, 32>&)
{
    return false;
}
