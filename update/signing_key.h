// The public keys that this launcher verifies releases with, fixed when it was built (the
// build setting LAUNCHER_SIGNING_KEY, one PEM file or a list of them). A record signed with
// any of them is accepted; more than one key serves the change from an old key to a new one.
// Without a key the launcher verifies nothing and updates as a launcher without signing
// always has; with one, nothing at run time can change or disable it. Defined by
// update/signing_key.cpp from a generated header.
#pragma once

#include "update/release_record.h"

#include <array>
#include <cstddef>

constexpr size_t SIGNING_KEY_LIMIT = 4;

using cSigningKeyPoint = std::array<uint8_t, RECORD_KEY_BYTES>;

extern const bool SIGNING_KEY_PRESENT;
extern const size_t SIGNING_KEY_COUNT;
// P-256 public points, x then y; the first SIGNING_KEY_COUNT are the launcher's keys.
extern const std::array<cSigningKeyPoint, SIGNING_KEY_LIMIT> SIGNING_PUBLIC_KEYS;
