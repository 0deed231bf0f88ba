// SHA-256 computed piece by piece, from the platform's cryptography (Windows CNG). The
// download job feeds it each piece as the piece is stored, so a file's digest is known the
// moment its last byte has arrived, without reading the file again.
//
// One thread at a time: the job's worker uses its own instance only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class cSha256Digest
{
public:
    cSha256Digest();
    ~cSha256Digest();
    cSha256Digest(const cSha256Digest&) = delete;
    cSha256Digest& operator=(const cSha256Digest&) = delete;

    // False when the platform gave no hash object; Add and Finish then do nothing and fail.
    bool IsReady() const { return m_hash != nullptr; }
    void Add(const void* data, size_t size);
    // The digest of everything added; false when hashing failed at any point. The object
    // is spent afterwards.
    bool Finish(std::array<uint8_t, 32>& digest);

private:
    // BCRYPT_ALG_HANDLE and BCRYPT_HASH_HANDLE, kept as what they are (pointers) so that
    // this header needs no windows.h.
    void* m_algorithm = nullptr;
    void* m_hash = nullptr;
    bool m_failed = false;
};

// SHA-256 of one block of bytes; false when the platform failed.
bool Sha256Of(const void* data, size_t size, std::array<uint8_t, 32>& digest);
