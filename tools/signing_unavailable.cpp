// The record signer of a tool built without OpenSSL (the Windows build): it refuses every
// key, so --sign ends before anything is written.
#include "tools/signing_backend.h"

struct cSigningKey
{
};

cSigningKey* LoadSigningKey(const std::filesystem::path&, std::string& problem)
{
    problem = "this build of make-version-list cannot sign; sign with the Linux build";
    return nullptr;
}

void FreeSigningKey(cSigningKey* key)
{
    delete key;
}

bool SignText(const cSigningKey&, const std::string&, std::array<uint8_t, RECORD_SIGNATURE_BYTES>&)
{
    return false;
}
