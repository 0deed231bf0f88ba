// What the record signer needs of a cryptographic library: one implementation per build of
// the tool (OpenSSL's libcrypto natively, none in the Windows build).
#pragma once

#include "update/release_record.h"

#include <filesystem>
#include <string>

struct cSigningKey;

// The private key in the PEM file; nullptr with the reason in `problem` when the file is
// missing, unreadable, not a private key, or not an ECDSA P-256 key.
cSigningKey* LoadSigningKey(const std::filesystem::path& file, std::string& problem);
void FreeSigningKey(cSigningKey* key);

// ECDSA P-256 over the SHA-256 of `text`, as r then s (RECORD_SIGNATURE_BYTES); false when
// the library failed.
bool SignText(const cSigningKey& key, const std::string& text,
              std::array<uint8_t, RECORD_SIGNATURE_BYTES>& signature);
