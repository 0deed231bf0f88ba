#include "update/digest_paths.h"

#include "update/release_record.h"

#include <array>
#include <cstring>
#include <string_view>

namespace
{

const std::string_view DIGEST_PATHS_MAGIC_LINE = "varnobee-paths 1";
const std::string_view DIGEST_PATHS_MAP_KEYWORD = "map-sha256 ";

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool DecodeDigest(std::string_view text, cSha256Value& digest)
{
    if (text.size() != digest.size() * 2)
        return false;
    for (size_t i = 0; i < digest.size(); ++i)
    {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        digest[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// "map-sha256 <listed name> <64 hex digits>": the name runs to the last space, since a listed
// name may not hold one but a digest never does.
bool TakeMapLine(std::string_view line, cDigestPaths& paths)
{
    const size_t digits = 2 * sizeof(cSha256Value);
    if (line.substr(0, DIGEST_PATHS_MAP_KEYWORD.size()) != DIGEST_PATHS_MAP_KEYWORD)
        return false;
    line.remove_prefix(DIGEST_PATHS_MAP_KEYWORD.size());
    if (line.size() < digits + 2 || line[line.size() - digits - 1] != ' ')
        return false;
    cSha256Value digest{};
    if (!DecodeDigest(line.substr(line.size() - digits), digest))
        return false;
    const std::string name(line.substr(0, line.size() - digits - 1));
    // A name given twice names no one map.
    return paths.maps.emplace(name, digest).second;
}

} // namespace

bool ParseDigestPaths(const char* begin, const char* end, cDigestPaths& paths)
{
    paths = cDigestPaths();
    if (begin == nullptr || end < begin ||
        static_cast<size_t>(end - begin) > DIGEST_PATHS_SIZE_LIMIT)
        return false;
    cDigestPaths read;
    const char* at = begin;
    bool first = true;
    while (at != end)
    {
        const void* lf = std::memchr(at, '\n', static_cast<size_t>(end - at));
        if (lf == nullptr)
            return false;
        const char* stop = static_cast<const char*>(lf);
        const std::string_view line(at, static_cast<size_t>(stop - at));
        at = stop + 1;
        if (first ? line != DIGEST_PATHS_MAGIC_LINE : !TakeMapLine(line, read))
            return false;
        first = false;
    }
    if (first)
        return false;
    read.present = true;
    paths = std::move(read);
    return true;
}

std::string FormatDigestPathsHeader()
{
    return std::string(DIGEST_PATHS_MAGIC_LINE) + "\n";
}

std::string FormatDigestPathsMapLine(const std::string& name, const cSha256Value& digest)
{
    return std::string(DIGEST_PATHS_MAP_KEYWORD) + name + " " +
           HexText(digest.data(), digest.size()) + "\n";
}

std::string DigestPathOfTag(const std::string& tag)
{
    return std::string(DIGEST_PATH_SERVER_FOLDER) + "/" + tag;
}

std::string DigestPathOf(const cSha256Value& digest)
{
    return DigestPathOfTag(HexText(digest.data(), RECORD_TAG_DIGITS / 2));
}
