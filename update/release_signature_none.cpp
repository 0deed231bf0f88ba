// The signature check of builds without the platform's cryptography (the native sanitizer
// and fuzz builds; the launcher itself is built for Windows only, with CNG): no signature
// verifies, so a keyed build of this kind refuses every release rather than trusting one.
#include "update/release_signature.h"

bool VerifyReleaseSignature(const std::array<uint8_t, RECORD_KEY_BYTES>&, const char*,
                            const cReleaseRecord&)
{
    return false;
}
