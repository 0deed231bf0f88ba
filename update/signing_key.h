// The public key that this launcher verifies releases with, fixed when it was built (the
// build setting LAUNCHER_SIGNING_KEY). Without one the launcher verifies nothing and updates
// as a launcher without signing always has; with one, nothing at run time can change or
// disable it. Defined by update/signing_key.cpp from a generated header.
#pragma once

#include "update/release_record.h"

#include <array>

extern const bool SIGNING_KEY_PRESENT;
// The P-256 public point, x then y; all zero without a key.
extern const std::array<uint8_t, RECORD_KEY_BYTES> SIGNING_PUBLIC_KEY;
