// What a launcher demands of the body of a file whose tag is a digest (every tag of a signed
// list, and every tag make-version-list writes), checked on the job's worker while the bytes
// arrive: exactly the bytes the list gives the file, and a SHA-256 whose first 16 bytes are
// the file's version tag. The digest grows piece by
// piece with the body, so it is known when the last byte has been stored, before the part
// file may replace the target; nothing reads the file a second time.
//
// Worker thread only: the job's worker owns its check and calls it around each storage step.
#pragma once

#include "net/block_digest.h"
#include "net/sha256.h"

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t BODY_TAG_BYTES = 16;

class cBodyCheck
{
public:
    // No demands until Require: every step answers 0.
    cBodyCheck() = default;
    cBodyCheck(const cBodyCheck&) = delete;
    cBodyCheck& operator=(const cBodyCheck&) = delete;

    // From here on the body must be `listedSize` bytes whose SHA-256 begins with `tag`.
    void Require(const std::array<uint8_t, BODY_TAG_BYTES>& tag, uint64_t listedSize);
    // ... and, in place of the tag, its block digest (net/block_digest.h) must be `blocks`.
    // Should the hashers not start, the body is hashed as one stream and held to the tag.
    void RequireBlocks(const std::array<uint8_t, 32>& blocks);
    bool IsActive() const { return m_active; }
    // The announced length of the whole body, before anything is stored: SF_ERROR_OVERSIZE
    // above the listed size, SF_ERROR_DIGEST below it (those bytes cannot be the listed file).
    int32_t CheckLength(int64_t announced) const;
    // One stored piece: SF_ERROR_OVERSIZE once the body passes the listed size.
    int32_t AddPiece(const void* data, size_t size);
    // The whole body has been stored: SF_ERROR_DIGEST unless it is the listed size and its
    // digest begins with the tag (also when the platform could not hash).
    int32_t CheckWhole();
    // In place of every AddPiece: the block digest of the stored body and its size, computed
    // by the caller over the bytes as stored (a patch hashes its part's blocks side by side,
    // combining their digests in file order). CheckWhole then holds them to the required
    // block digest and the listed size. False, and nothing changed, unless a block digest is
    // required and no piece has been added.
    bool TakeBlocksDigest(const std::array<uint8_t, 32>& blocks, uint64_t size);
    // In place of every AddPiece, for a tag that no signature vouches for: the caller has held
    // the stored body of `size` bytes to the block digest of a block map whose whole-file
    // digest begins with the tag (an unsigned list's block patch). CheckWhole then holds only
    // the size. False, and nothing changed, unless the check is active, needs no block digest
    // of its own and no piece has been added.
    bool TakeVouchedBody(uint64_t size);

private:
    bool m_active = false;
    std::array<uint8_t, BODY_TAG_BYTES> m_tag{};
    uint64_t m_listedSize = 0;
    uint64_t m_received = 0;
    cSha256 m_digest;
    bool m_byBlocks = false;
    bool m_blocksTried = false;
    std::array<uint8_t, 32> m_blocksDigest{};
    bool m_blocksTaken = false;
    bool m_vouched = false;
    std::array<uint8_t, 32> m_takenDigest{};
    cBlockDigest m_blockDigest;
};
