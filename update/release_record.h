// The signed release record that a keyed launcher fetches beside the server's version list
// ("version_list.txt.sig"), and the decisions taken on it. The record is a short text:
//
//   varnobee-release 1
//   release <number, 1 and up, only ever grows>
//   expires <unix time in seconds>            (optional)
//   list-sha256 <64 lower-case hex digits>
//   blocks-sha256 <listed name> <64 lower-case hex digits>   (any number, list order)
//   map-sha256 <listed name> <64 lower-case hex digits>      (any number, list order)
//   signature <128 lower-case hex digits>
//
// every line ending in LF. The signature is ECDSA P-256 over the SHA-256 of the record's
// bytes from its first byte to the LF that ends the last line before the signature line,
// given as r then s, 32 bytes each. Anything else is refused whole: the reader has no
// lenient reading.
//
// A blocks line gives the block digest (net/block_digest.h) of one listed file larger than
// SIGN_BLOCK_SIZE bytes, which the launcher can compute on several threads at once while a
// whole-file SHA-256 runs on one.
//
// A map line gives the SHA-256 of the block map (net/block_map.h) the publisher serves for
// one listed file, so that a keyed launcher patches a file only from a map the record vouches
// for.
//
// Portable: no Windows calls, so the reader runs natively under the sanitizers and a fuzzer.
// Hashing and the signature check itself are the platform's (release_signature.h).
#pragma once

#include "net/block_digest.h"
#include "net/sha256.h"
#include "product/hex_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t RECORD_DIGEST_BYTES = 32;
constexpr size_t RECORD_SIGNATURE_BYTES = 64;
constexpr size_t RECORD_KEY_BYTES = 64; // the public point, x then y
// A longer text is refused before it is read. A blocks line takes at most some 340 bytes (a
// listed name is shorter than the installation's path limit), so this holds one for each of
// more than 12,000 files larger than a block, and typical names for 40,000.
constexpr size_t RECORD_SIZE_LIMIT = 4 * 1024 * 1024;
// The version tag a keyed launcher requires of every listed file (product/hex_text.h).
constexpr size_t RECORD_TAG_DIGITS = DIGEST_TAG_DIGITS;

static_assert(sizeof(cSha256Value) == RECORD_DIGEST_BYTES, "a record digest is a SHA-256");

// One blocks line: a listed file's name, exactly as listed, and its block digest.
struct cRecordBlocks
{
    std::string m_name;
    cSha256Value m_digest{};
};

struct cReleaseRecord
{
    uint64_t m_release = 0;
    uint64_t m_expires = 0; // 0: the record does not expire
    cSha256Value m_listDigest{};
    std::vector<cRecordBlocks> m_blocks; // in the record's order
    std::vector<cRecordBlocks> m_maps;   // the map lines, in the record's order
    std::array<uint8_t, RECORD_SIGNATURE_BYTES> m_signature{};
    size_t m_signedLength = 0; // bytes at the start of the text that the signature covers
};

// Reads [begin, end) into `record`. False for anything that is not exactly the form above;
// `record` is then unspecified.
bool ParseReleaseRecord(const char* begin, const char* end, cReleaseRecord& record);

// The signed part of a record, as the publisher's tool writes it (the signature line is
// appended by the signer). `blocks` in list order.
std::string FormatReleaseRecordBody(uint64_t release, uint64_t expires,
                                    const cSha256Value& listDigest,
                                    const std::vector<cRecordBlocks>& blocks = {},
                                    const std::vector<cRecordBlocks>& maps = {});

// The outcome of checking a record whose signature has been verified, in the order the
// checks run.
enum : int32_t
{
    RECORD_ACCEPTED = 0,
    RECORD_LIST_MISMATCH = 1, // the list's bytes are not those the record names
    RECORD_EXPIRED = 2,       // `now` is at or past the record's expiry
    RECORD_ROLLBACK = 3,      // a lower release than one already accepted here
};

// `acceptedRelease` is the highest release this installation has accepted (0 for none);
// `now` is the current unix time. An equal release is the same release and is accepted.
int32_t CheckReleaseRecord(const cReleaseRecord& record, const cSha256Value& listDigest,
                           uint64_t acceptedRelease, uint64_t now);
