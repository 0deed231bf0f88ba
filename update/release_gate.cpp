/*
 * Decides whether a server's list may be used and remembers the release it belongs to. The kept
 * record is read first and the server's record taken next; AcceptList then checks that record
 * against the keys, the list and the kept release, and fills the two maps that the digest lookups
 * read. Keeping fixes what will be written at its first call, so that call has to come after
 * AcceptList.
 */
#include "update/release_gate.h"

#include "net/sha256.h"
#include "product/installation_names.h"
#include "product/std_file.h"
#include "update/release_signature.h"

#include <cstdio>

void cReleaseGate::ReadKeptRecord()
{
    m_keptRelease = 0;
    std::string text;
    cReleaseRecord kept;
    if (ReadStdFileUpTo(INSTALL_RELEASE_RECORD_NAME, RECORD_SIZE_LIMIT, text) &&
        ParseReleaseRecord(text.data(), text.data() + text.size(), kept))
        m_keptRelease = kept.m_release;
}

void cReleaseGate::TakeRecord(const char* text, size_t length)
{
    m_record.assign(text, length);
}

bool cReleaseGate::AcceptList(const std::array<uint8_t, RECORD_KEY_BYTES>* keys, size_t keyCount,
                              const char* list, size_t length, uint64_t now)
{
    // Cleared before any check, so a refusal also withdraws an earlier acceptance: the lookups
    // then answer false although their maps may still hold old digests.
    m_acceptedValid = false;
    cReleaseRecord record;
    if (!ParseReleaseRecord(m_record.data(), m_record.data() + m_record.size(), record))
        return false;
    bool signedByKey = false;
    // One matching key is enough; with no keys the list is refused.
    for (size_t i = 0; i < keyCount && !signedByKey; ++i)
        signedByKey = VerifyReleaseSignature(keys[i], m_record.data(), record);
    if (!signedByKey)
        return false;
    cSha256Value listDigest{};
    if (!Sha256Of(list, length, listDigest) ||
        CheckReleaseRecord(record, listDigest, m_keptRelease, now) != RECORD_ACCEPTED)
        return false;
    // Without the clearing, emplace would keep an earlier record's digest under a repeated name.
    m_blocksByName.clear();
    for (const cRecordBlocks& blocks : record.m_blocks)
        m_blocksByName.emplace(blocks.m_name, blocks.m_digest);
    m_mapsByName.clear();
    for (const cRecordBlocks& map : record.m_maps)
        m_mapsByName.emplace(map.m_name, map.m_digest);
    // Moved only now, because the loops above still read the record.
    m_accepted = std::move(record);
    m_acceptedValid = true;
    return true;
}

bool cReleaseKeeping::Keep()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_done)
    {
        // Written under the lock, so a second thread waits for the result instead of writing too.
        m_kept = !m_needed || WriteVersionListText(INSTALL_RELEASE_RECORD_NAME, m_record);
        m_done = true;
    }
    return m_kept;
}

std::shared_ptr<cReleaseKeeping> cReleaseGate::Keeping()
{
    // Decided once: with release 7 kept, an accepted 8 is written and an accepted 7 is not.
    if (!m_keeping)
        m_keeping = std::make_shared<cReleaseKeeping>(
            m_record, m_acceptedValid && m_accepted.m_release > m_keptRelease);
    return m_keeping;
}

bool cReleaseGate::KeepAcceptedRecord()
{
    if (!Keeping()->Keep())
        return false;
    // Raised only after Keep succeeded, so a failed write leaves the old limit in force.
    if (m_acceptedValid && m_accepted.m_release > m_keptRelease)
        m_keptRelease = m_accepted.m_release;
    return true;
}

bool ListHasDigestTags(const cVersionList& list)
{
    std::array<uint8_t, RECORD_TAG_DIGITS / 2> prefix{};
    for (const cVersionEntry& entry : list)
        if (!ParseDigestTag(entry.version, prefix))
            return false;
    return true;
}

bool cReleaseGate::BlocksFollowList(const cVersionList& list) const
{
    return RecordBlocksFollowList(m_accepted.m_blocks, list) &&
           RecordMapsFollowList(m_accepted.m_maps, list);
}

bool RecordMapsFollowList(const std::vector<cRecordBlocks>& lines, const cVersionList& list)
{
    // `next` never moves back: for a list a, b, c the lines a, c match, while c, a fail because
    // the search for a starts past c.
    size_t next = 0;
    for (const cRecordBlocks& map : lines)
    {
        while (next < list.size() && list[next].name != map.m_name)
            ++next;
        if (next == list.size() || list[next].size < BLOCK_MAP_MIN_FILE_SIZE)
            return false;
        ++next;
    }
    return true;
}

bool RecordBlocksFollowList(const std::vector<cRecordBlocks>& lines, const cVersionList& list)
{
    size_t next = 0;
    for (const cRecordBlocks& blocks : lines)
    {
        while (next < list.size() && list[next].name != blocks.m_name)
            ++next;
        // A file of exactly SIGN_BLOCK_SIZE is refused here, whereas the map check admits its
        // minimum size.
        if (next == list.size() || list[next].size <= SIGN_BLOCK_SIZE)
            return false;
        ++next;
    }
    return true;
}

bool cReleaseGate::BlocksDigestOf(const std::string& name, cSha256Value& digest) const
{
    // When the answer is false, `digest` keeps the caller's value.
    if (!m_acceptedValid)
        return false;
    const auto found = m_blocksByName.find(name);
    if (found == m_blocksByName.end())
        return false;
    digest = found->second;
    return true;
}

bool cReleaseGate::MapDigestOf(const std::string& name, cSha256Value& digest) const
{
    if (!m_acceptedValid)
        return false;
    const auto found = m_mapsByName.find(name);
    if (found == m_mapsByName.end())
        return false;
    digest = found->second;
    return true;
}
