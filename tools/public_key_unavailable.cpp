// The key reader of a tool built without OpenSSL (the Windows build): no key loads, so
// --verify ends with the reason before it judges anything.
#include "tools/public_key.h"

bool ReadPublicKeyPoint(const std::filesystem::path&, cSigningKeyPoint&, std::string& problem)
{
    problem = "this build of make-version-list cannot check signatures; verify with the Linux "
              "build";
    return false;
}
