// The one reader of the generated settings headers (product/build_values.h from the CMake
// cache, product/signing_key_data.h made by cmake/signing_key.py from LAUNCHER_SIGNING_KEY).
#include "product/build_settings.h"

#include "product/build_values.h"
#include "product/signing_key_data.h"

// SIGNING_PUBLIC_KEYS below has SIGNING_KEY_LIMIT slots, so building with more keys means raising
// that limit in the header first.
static_assert(LAUNCHER_SIGNING_KEY_COUNT <= SIGNING_KEY_LIMIT, "at most SIGNING_KEY_LIMIT keys");
// GetMessageText answers "" for an id in the gaps between blocks, so a base such as 150 would
// blank every text.
static_assert(LAUNCHER_LANGUAGE == 100 || LAUNCHER_LANGUAGE == 200 || LAUNCHER_LANGUAGE == 300,
              "LAUNCHER_LANGUAGE names the first id of a message block");

static_assert(LAUNCHER_CONNECTIONS >= 1 && LAUNCHER_CONNECTIONS <= 16, "1 to 16 downloads at once");

const char* const BUILD_UPDATE_HOST = LAUNCHER_UPDATE_HOST;
const int32_t BUILD_CONNECTIONS = LAUNCHER_CONNECTIONS;
const char* const BUILD_NEWS_HOST = LAUNCHER_NEWS_HOST;
const int32_t BUILD_LANGUAGE = LAUNCHER_LANGUAGE;
const bool BUILD_REMOVE_RETIRED = LAUNCHER_REMOVE_RETIRED != 0;

const bool SIGNING_KEY_PRESENT = LAUNCHER_SIGNING_KEY_COUNT != 0;
const size_t SIGNING_KEY_COUNT = LAUNCHER_SIGNING_KEY_COUNT;
// Slots without a generated point are zero-filled, so a reader stops at SIGNING_KEY_COUNT, not at
// the array's size.
const std::array<cSigningKeyPoint, SIGNING_KEY_LIMIT> SIGNING_PUBLIC_KEYS = {
    {LAUNCHER_SIGNING_KEY_POINTS}};
