// cSha256 through Windows CNG, the Windows build of the tool: the launcher's own piecewise
// digest, so the two builds share one use of the platform's hashing.
#include "tools/sha256.h"

#include "net/sha256_digest.h"

struct cSha256::cState
{
    cSha256Digest m_digest;
};

cSha256::cSha256() : m_state(new cState) {}

cSha256::~cSha256() = default;

void cSha256::Update(const void* data, size_t length)
{
    m_state->m_digest.Add(data, length);
}

bool cSha256::Finish(std::array<uint8_t, 32>& digest)
{
    std::array<uint8_t, 32> result{};
    if (!m_state->m_digest.Finish(result))
        return false;
    digest = result;
    return true;
}
