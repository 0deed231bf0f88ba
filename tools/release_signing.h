// The publisher's side of signed releases: make-version-list --sign KEY.pem writes
// WIN/version_list.txt.sig, the release record (update/release_record.h) that a launcher
// built with a signing key verifies before it trusts the list. The signing itself is
// OpenSSL's libcrypto; a build of the tool without it (the Windows build) refuses --sign
// and says so.
#pragma once

#include "tools/make_version_list.h"
#include "update/release_record.h"
#include "update/version_list.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// A loaded private key; what it holds is the signing library's (signing_backend.h).
struct cSigningKey;

// The served name of the record, beside the list.
extern const char* const RECORD_NAME;

struct cSigningOptions
{
    std::optional<std::filesystem::path> keyFile; // --sign: the publisher's private key
    std::optional<uint64_t> release;              // --release N
    uint64_t expires = 0;                         // --expires: unix time; 0 for none
    bool expiresGiven = false;
    // --unsigned: an unsigned tree over a signed --previous, which every keyed launcher
    // refuses; only for a publisher whose players' launchers have no key.
    bool unsigned_ = false;
};

// True for the options this file handles.
bool IsSigningOption(const std::string& flag);
// Takes the signing option at arguments[index] with its value (the next argument, or after
// "="), moving `index` past what it used. -1 when taken, else the exit code to end with.
int TakeSigningOption(const std::vector<cToolArgument>& arguments, size_t& index,
                      cSigningOptions& options, std::ostream& err);

// Reads "1700000000", "2027-06-30" or "2027-06-30T12:00:00Z" (UTC) as unix time.
bool ParseExpiryTime(const std::string& text, uint64_t& unixTime);

class cReleaseSigner
{
public:
    cReleaseSigner();
    ~cReleaseSigner();
    cReleaseSigner(const cReleaseSigner&) = delete;
    cReleaseSigner& operator=(const cReleaseSigner&) = delete;

    // Checks the options before anything is written: the key is read and must be an ECDSA
    // P-256 private key; the release number is --release, which must be above the record of
    // `previousDir` (an earlier OUT_DIR) when it has one, or one above that record; an expiry
    // must lie after `now` (unix time). -1 when signing can go ahead (or was not asked for),
    // else the exit code to end with, the reason on `err`.
    int Prepare(const cSigningOptions& options,
                const std::optional<std::filesystem::path>& previousDir, uint64_t now,
                std::ostream& err);

    bool Active() const { return m_key != nullptr; }
    uint64_t Release() const { return m_release; }

    // The whole record for the list's exact bytes and the block digests of its files larger
    // than SIGN_BLOCK_SIZE (in list order), and the digests of the block maps served for
    // its large files (list order); empty when signing failed.
    std::string MakeRecord(const std::string& listText,
                           const std::vector<cRecordBlocks>& blocks = {},
                           const std::vector<cRecordBlocks>& maps = {}) const;

private:
    cSigningKey* m_key = nullptr; // owned; released by FreeSigningKey
    uint64_t m_release = 0;
    uint64_t m_expires = 0;
};

// The block digest of the file (net/block_digest.h), by the launcher's own block hashers;
// false when it cannot be read or hashed.
bool BlockDigestOfFile(const std::filesystem::path& file, cSha256Value& digest);

// A unix time as 2027-06-30T12:00:00Z.
std::string UtcText(uint64_t unixTime);

// The release number of a record file; false when it cannot be read as a record.
bool ReadRecordRelease(const std::filesystem::path& file, uint64_t& release);
