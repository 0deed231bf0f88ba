// The publisher's public key for --verify, read from its PEM file into the form the launcher
// builds in (cmake/signing_key.py does the same at the launcher's configure time): the ECDSA
// P-256 point, x then y. OpenSSL's libcrypto natively; the Windows build of the tool has no
// such library and refuses --verify.
#pragma once

#include "product/build_settings.h"

#include <filesystem>
#include <string>

// Reads a PEM public key, or the public half of a PEM private key (a publisher may point at
// either). False with the reason in `problem` when the file is missing or unreadable, holds
// no key, or the key is not ECDSA P-256; `point` is unchanged then.
bool ReadPublicKeyPoint(const std::filesystem::path& file, cSigningKeyPoint& point,
                        std::string& problem);
