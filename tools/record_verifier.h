// What make-version-list --verify needs of a cryptographic library to check a release record
// as a keyed launcher does: the publisher's public key read from its PEM file, and the ECDSA
// P-256 check of a signature given as r then s. OpenSSL's libcrypto natively; the Windows
// build of the tool has no such library and refuses --verify.
#pragma once

#include "update/release_record.h"

#include <array>
#include <filesystem>
#include <memory>
#include <string>

class cRecordVerifier
{
public:
    // Reads the PEM public key (or the private key, whose public half is used); on failure
    // Loaded() is false and `problem` says why.
    cRecordVerifier(const std::filesystem::path& pemFile, std::string& problem);
    ~cRecordVerifier();
    cRecordVerifier(const cRecordVerifier&) = delete;
    cRecordVerifier& operator=(const cRecordVerifier&) = delete;

    bool Loaded() const { return m_key != nullptr; }
    // True when `signature` is this key's ECDSA P-256 signature of SHA-256 over `text`.
    bool Verifies(const std::string& text,
                  const std::array<uint8_t, RECORD_SIGNATURE_BYTES>& signature) const;

private:
    struct cKey; // the library's key, released in the destructor
    cKey* m_key = nullptr;
};
