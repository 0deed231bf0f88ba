// The check of a release record's signature against the launcher's built-in public key, by
// the platform's cryptography (Windows CNG: SHA-256 and ECDSA P-256).
#pragma once

#include "update/release_record.h"

#include <array>

// True when `record` (read from `text` by ParseReleaseRecord) carries a valid ECDSA P-256
// signature of SHA-256 over its signed part, under the public point `key` (x then y, 32
// bytes each). Any failure of the platform counts as a bad signature.
bool VerifyReleaseSignature(const std::array<uint8_t, RECORD_KEY_BYTES>& key, const char* text,
                            const cReleaseRecord& record);
