#include "tools/digest_links.h"

#include "tools/listed_name.h"
#include "update/digest_paths.h"

#include <array>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
const char* const TOOL = "make-version-list";

// `outDir`/`relative` made the same file as `source`: a hard link, or a copy where the
// file system has none. A path that exists already holds the same bytes, since its name is
// their digest: the first file of those bytes keeps it.
bool LinkUnderDigest(const fs::path& source, const fs::path& outDir, const std::string& relative,
                     std::ostream& err)
{
    const fs::path target = outDir / fs::path(relative);
    std::error_code ec;
    if (fs::exists(target, ec))
        return true;
    fs::create_directories(target.parent_path(), ec);
    fs::create_hard_link(source, target, ec);
    if (ec)
    {
        ec.clear();
        fs::copy_file(source, target, ec);
    }
    if (ec)
    {
        err << TOOL << ": cannot link " << DisplayPath(source) << " as " << DisplayPath(target)
            << ": " << ec.message() << "\n";
        return false;
    }
    return true;
}
} // namespace

bool WriteDigestPaths(const cVersionList& list, const fs::path& served, const fs::path& mapRoot,
                      const std::vector<cRecordBlocks>& maps, const fs::path& outDir,
                      std::ostream& err)
{
    std::array<uint8_t, RECORD_TAG_DIGITS / 2> tag{};
    // A tag set by hand names no bytes: such a file is fetched by name, and keeps its bytes
    // from one release to the next (that is why its tag was kept).
    for (const cVersionEntry& entry : list)
        if (ParseDigestTag(entry.version, tag) &&
            !LinkUnderDigest(ServedPath(served, entry.name), outDir, DigestPathOfTag(entry.version),
                             err))
            return false;
    std::string text = FormatDigestPathsHeader();
    for (const cRecordBlocks& map : maps)
    {
        if (!LinkUnderDigest(ServedPath(mapRoot, map.m_name), outDir, DigestPathOf(map.m_digest),
                             err))
            return false;
        text += FormatDigestPathsMapLine(map.m_name, map.m_digest);
    }
    const fs::path file = served / DIGEST_PATHS_FILE_NAME;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out)
    {
        err << TOOL << ": cannot write " << DisplayPath(file) << "\n";
        return false;
    }
    return true;
}
