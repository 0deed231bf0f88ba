// The built-in signing key. A launcher build compiles this one file against the header that
// cmake/signing_key.py made from LAUNCHER_SIGNING_KEY, so a variant with another key differs
// from the launcher by this object alone.
#include "update/signing_key.h"

#include "update/signing_key_data.h"

const bool SIGNING_KEY_PRESENT = LAUNCHER_SIGNING_KEY_PRESENT != 0;
const std::array<uint8_t, RECORD_KEY_BYTES> SIGNING_PUBLIC_KEY = {LAUNCHER_SIGNING_KEY_POINT};
