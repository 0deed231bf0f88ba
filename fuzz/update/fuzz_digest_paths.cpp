// Fuzz entry point of the reader of the small file beside the list that says a tree serves
// its files and maps under their digests (update/digest_paths.h). It comes unsigned from the
// server, fetched fresh at each start, and decides which addresses the launcher asks for.
// Besides finding crashes and reads outside the text, it checks what must hold for any text:
// - a text the reader refuses leaves no digest paths and no map digests, so the tree is
//   fetched by name;
// - a text it accepts is exactly the writer's header and the writer's line of each map it
//   read, in some order, each once: two texts that read the same differ only in the order of
//   their lines; and the writer's text reads back to the same maps.
#include "fuzz/fuzz_require.h"
#include "update/digest_paths.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    const std::string_view text(begin, size);
    cDigestPaths paths;
    paths.present = true;
    paths.maps["left from before"] = cSha256Value{};
    if (!ParseDigestPaths(begin, begin + size, paths))
    {
        Require(!paths.present && paths.maps.empty(), "a refused text leaves no digest paths");
        return 0;
    }
    Require(paths.present, "an accepted text says the tree has digest paths");
    const std::string header = FormatDigestPathsHeader();
    Require(text.substr(0, header.size()) == header, "the writer's first line first");
    std::string written = header;
    // Each line found once, after a line end: with every name read once, the same total
    // length leaves no room for any other line.
    const std::string withLineEnd = "\n" + std::string(text);
    for (const auto& [name, digest] : paths.maps)
    {
        const std::string line = FormatDigestPathsMapLine(name, digest);
        Require(withLineEnd.find("\n" + line) != std::string::npos, "each map's line as written");
        written += line;
    }
    Require(written.size() == size, "nothing beside the writer's lines");
    cDigestPaths again;
    Require(ParseDigestPaths(written.data(), written.data() + written.size(), again) &&
                again.present && again.maps == paths.maps,
            "the writer's text reads back");
    return 0;
}
