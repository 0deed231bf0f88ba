#include "net/body_check.h"

#include "net/download_result.h"

#include <algorithm>

void cBodyCheck::Require(const std::array<uint8_t, BODY_TAG_BYTES>& tag, uint64_t listedSize)
{
    m_active = true;
    m_tag = tag;
    m_listedSize = listedSize;
}

void cBodyCheck::RequireBlocks(const std::array<uint8_t, 32>& blocks)
{
    m_byBlocks = true;
    m_blocksDigest = blocks;
}

int32_t cBodyCheck::CheckLength(int64_t announced) const
{
    if (!m_active)
        return 0;
    if (announced < 0 || static_cast<uint64_t>(announced) > m_listedSize)
        return SF_ERROR_OVERSIZE;
    return static_cast<uint64_t>(announced) < m_listedSize ? SF_ERROR_DIGEST : 0;
}

int32_t cBodyCheck::AddPiece(const void* data, size_t size)
{
    if (!m_active)
        return 0;
    // Counted before hashing, so a piece that overruns is never hashed: with 100 bytes listed,
    // pieces of 60 and 50 stop at 110.
    m_received += size;
    if (m_received > m_listedSize)
        return SF_ERROR_OVERSIZE;
    // The hashers start with the first byte, on the worker, so that a job that never gets a
    // body costs no threads; should they not start, nothing has been hashed yet either way.
    if (m_byBlocks && !m_blocksTried)
    {
        m_blocksTried = true;
        // A failed start clears m_byBlocks, which sends this piece and the rest to m_digest and
        // makes CheckWhole compare the tag.
        m_byBlocks = m_blockDigest.Start(m_listedSize);
    }
    if (m_byBlocks)
        m_blockDigest.Add(data, size);
    else
        m_digest.Add(data, size);
    return 0;
}

bool cBodyCheck::TakeBlocksDigest(const std::array<uint8_t, 32>& blocks, uint64_t size)
{
    // m_blocksTried also catches a first piece of zero bytes, which leaves m_received at 0.
    if (!m_active || !m_byBlocks || m_blocksTried || m_received != 0)
        return false;
    m_blocksTaken = true;
    m_takenDigest = blocks;
    m_received = size;
    return true;
}

bool cBodyCheck::TakeVouchedBody(uint64_t size)
{
    if (!m_active || m_byBlocks || m_received != 0)
        return false;
    m_vouched = true;
    m_received = size;
    return true;
}

int32_t cBodyCheck::CheckWhole()
{
    if (!m_active)
        return 0;
    // A body cut short (a server that announced and sent less) is never the listed file.
    if (m_received != m_listedSize)
        return SF_ERROR_DIGEST;
    if (m_vouched)
        return 0;
    if (m_blocksTaken)
        return m_takenDigest == m_blocksDigest ? 0 : SF_ERROR_DIGEST;
    std::array<uint8_t, 32> digest{};
    if (m_byBlocks)
        return m_blockDigest.Finish(digest) && digest == m_blocksDigest ? 0 : SF_ERROR_DIGEST;
    if (!m_digest.Finish(digest) || !std::equal(m_tag.begin(), m_tag.end(), digest.begin()))
        return SF_ERROR_DIGEST;
    return 0;
}
