// SHA-256, the one front door to the platform's hashing: Windows CNG in the Windows build
// (win/sha256_cng.cpp), OpenSSL's libcrypto in the native build (posix/sha256_libcrypto.cpp).
// Used piece by piece by the download job (a file's digest is known the moment its last byte
// has arrived, without reading it again), by the block digest, the release checks and the
// publisher's tool. Portable: the header names no library.
//
// One thread at a time per object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

using cSha256Value = std::array<uint8_t, 32>;

class cSha256
{
public:
    cSha256();
    ~cSha256();
    cSha256(const cSha256&) = delete;
    cSha256& operator=(const cSha256&) = delete;

    // False when the platform gave no hash object; Add and Finish then do nothing and fail.
    bool IsReady() const;
    void Add(const void* data, size_t size);
    // The digest of everything added; false when hashing failed at any point, with `digest`
    // unchanged. The object is spent afterwards.
    bool Finish(cSha256Value& digest);

private:
    // The library's own hash state.
    struct cState;
    std::unique_ptr<cState> m_state;
};

// SHA-256 of one block of bytes; false when the platform failed, with `digest` unchanged.
inline bool Sha256Of(const void* data, size_t size, cSha256Value& digest)
{
    cSha256 hash;
    hash.Add(data, size);
    return hash.Finish(digest);
}
