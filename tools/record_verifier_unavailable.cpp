// The record check of a tool built without OpenSSL (the Windows build): no key loads, so
// --verify ends with the reason before it judges anything.
#include "tools/record_verifier.h"

struct cRecordVerifier::cKey
{
};

cRecordVerifier::cRecordVerifier(const std::filesystem::path&, std::string& problem)
{
    problem = "this build of make-version-list cannot check signatures; verify with the Linux "
              "build";
}

cRecordVerifier::~cRecordVerifier()
{
    delete m_key;
}

bool cRecordVerifier::Verifies(const std::string&,
                               const std::array<uint8_t, RECORD_SIGNATURE_BYTES>&) const
{
    return false;
}
