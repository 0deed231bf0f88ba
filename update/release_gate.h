// The keyed launcher's trust in one release: the record fetched beside the server's list, the
// checks that must pass before the list is read, and the installation's own memory of the
// highest release it has accepted (the accepted record itself, kept beside the local list
// as INSTALL_RELEASE_RECORD_NAME, rewritten beside itself and moved into place). Portable; the
// signature check and the hashing are the platform's (release_signature.h, net/sha256.h).
// Dialog thread only.
#pragma once

#include "net/block_map.h"
#include "update/release_record.h"
#include "update/version_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The accepted record's one write, shared between threads (cReleaseGate::Keeping).
class cReleaseKeeping
{
public:
    // `record` is written as the kept record when `needed`; otherwise Keep writes nothing.
    cReleaseKeeping(std::string record, bool needed) : m_record(std::move(record)), m_needed(needed)
    {
    }
    cReleaseKeeping(const cReleaseKeeping&) = delete;
    cReleaseKeeping& operator=(const cReleaseKeeping&) = delete;

    // Writes the record at the first call (flushed, then moved over the kept one); true when
    // it is kept or needed no writing. Every later call answers the first call's result at once,
    // or after waiting for it when it is still being written.
    bool Keep();

private:
    std::mutex m_lock;
    bool m_done = false; // guarded by m_lock, as m_kept
    bool m_kept = false;
    const std::string m_record;
    const bool m_needed;
};

class cReleaseGate
{
public:
    // Reads the kept record of the installation (the current directory): its release is the
    // lowest this launcher accepts. A missing or unreadable one counts as none (release 0).
    void ReadKeptRecord();

    // The server's record, as received.
    void TakeRecord(const char* text, size_t length);

    // True when the server's record is well formed, signed under one of the `keyCount`
    // `keys`, names exactly these list bytes, has not expired at `now` (unix time) and is
    // not older than the kept one. Nothing is written either way.
    bool AcceptList(const std::array<uint8_t, RECORD_KEY_BYTES>* keys, size_t keyCount,
                    const char* list, size_t length, uint64_t now);

    // Keeps the accepted record as the installation's highest release, unless the kept one is
    // already as new; at most once per run. Called just before the release first changes the
    // local list, and when it finds nothing to change. False when the file could not be
    // written: the update then ends with its failure box, since a release that is not kept
    // would leave an older one acceptable.
    bool KeepAcceptedRecord();
    // The same keeping, to be carried out on another thread: the downloads' workers keep the
    // record through it just before a file of the release replaces its target, so that the
    // write and its flush never hold up the dialog's thread. The first Keep on any thread,
    // this gate's own included, writes; the rest answer as it did.
    std::shared_ptr<cReleaseKeeping> Keeping();

    // True when every blocks line of the accepted record names a file of `list` larger than
    // SIGN_BLOCK_SIZE, the lines in the order of their files in the list (so none has two). A
    // file larger than a block may have no line: it is then checked by its tag alone.
    bool BlocksFollowList(const cVersionList& list) const;
    // The accepted record's block digest of the listed file `name`; false when it has none.
    bool BlocksDigestOf(const std::string& name, cSha256Value& digest) const;
    // The accepted record's digest of the block map of the listed file `name`; false when
    // it names none.
    bool MapDigestOf(const std::string& name, cSha256Value& digest) const;

private:
    std::string m_record;
    cReleaseRecord m_accepted;
    std::unordered_map<std::string, cSha256Value> m_blocksByName;
    std::unordered_map<std::string, cSha256Value> m_mapsByName;
    bool m_acceptedValid = false;
    uint64_t m_keptRelease = 0;
    std::shared_ptr<cReleaseKeeping> m_keeping;
};

// True when every entry's version is a digest tag (RECORD_TAG_DIGITS lower-case hex digits),
// which is what each downloaded file is checked against.
bool ListHasDigestTags(const cVersionList& list);

// True when each of the record's blocks `lines` names a file of `list` larger than
// SIGN_BLOCK_SIZE, the lines in the order of their files in the list (so none has two).
bool RecordBlocksFollowList(const std::vector<cRecordBlocks>& lines, const cVersionList& list);
// The same for the record's map lines, each naming a file of at least BLOCK_MAP_MIN_FILE_SIZE.
bool RecordMapsFollowList(const std::vector<cRecordBlocks>& lines, const cVersionList& list);
