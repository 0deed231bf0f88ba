// The built-in signing keys. A launcher build compiles this one file against the header that
// cmake/signing_key.py made from LAUNCHER_SIGNING_KEY, so a variant with other keys differs
// from the launcher by this object alone.
#include "update/signing_key.h"

#include "update/signing_key_data.h"

static_assert(LAUNCHER_SIGNING_KEY_COUNT <= SIGNING_KEY_LIMIT, "at most SIGNING_KEY_LIMIT keys");

const bool SIGNING_KEY_PRESENT = LAUNCHER_SIGNING_KEY_COUNT != 0;
const size_t SIGNING_KEY_COUNT = LAUNCHER_SIGNING_KEY_COUNT;
const std::array<cSigningKeyPoint, SIGNING_KEY_LIMIT> SIGNING_PUBLIC_KEYS = {
    {LAUNCHER_SIGNING_KEY_POINTS}};
