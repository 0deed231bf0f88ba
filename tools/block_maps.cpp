/*
 * Builds the block map of each large listed file in one pass over its served copy, writes it below
 * the map root and collects its digest. The digest is taken from the formatted bytes in memory,
 * the same ones that are written out. The first failure ends the run, and maps and digests made
 * before it stay behind.
 */
#include "tools/block_maps.h"

#include "net/block_map_builder.h"
#include "tools/listed_name.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
const char* const TOOL = "make-version-list";

bool MapOfFile(const fs::path& file, uint64_t size, cBlockMap& map)
{
    std::ifstream in(file, std::ios::binary);
    cBlockMapBuilder builder;
    if (!in || !builder.Start(size, DefaultBlockSize(size)))
        return false;
    std::vector<char> buffer(1024 * 1024);
    while (in)
    {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        builder.Add(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    // The loop also ends on a read error; only a stream that stopped at end of file gives a map.
    return in.eof() && builder.Finish(map);
}
} // namespace

bool WriteBlockMaps(const cVersionList& list, const fs::path& served, const fs::path& mapRoot,
                    std::vector<cRecordBlocks>& digests, std::ostream& err)
{
    digests.clear();
    for (const cVersionEntry& entry : list)
    {
        if (entry.size < BLOCK_MAP_MIN_FILE_SIZE)
            continue;
        const fs::path file = ServedPath(served, entry.name);
        cBlockMap map;
        if (!MapOfFile(file, entry.size, map))
        {
            err << TOOL << ": cannot read " << DisplayPath(file) << " for its block map\n";
            return false;
        }
        const std::string bytes = FormatBlockMap(map);
        const fs::path target = ServedPath(mapRoot, entry.name);
        // Not checked here: if the folder is missing, the open below fails and the stream's state
        // reports it.
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the check below, so that an error in flushing the last bytes counts as
        // well.
        out.close();
        cRecordBlocks line;
        line.m_name = entry.name;
        if (!out || !Sha256Of(bytes.data(), bytes.size(), line.m_digest))
        {
            err << TOOL << ": cannot write " << DisplayPath(target) << "\n";
            return false;
        }
        digests.push_back(std::move(line));
    }
    return true;
}
