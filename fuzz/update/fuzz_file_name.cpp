// Fuzz entry point of the listed-name decoding and the check that keeps a name inside the
// installation directory. Besides finding crashes, it checks that:
// - the one-pass decoder gives what the table's rows give when applied one after another,
//   each searched from the start again after every replacement;
// - decoding keeps the "/"-separated segments, decodes each in place, never lengthens;
// - a name without a containment fault (NAME_FAULT_ESCAPES, NAME_FAULT_DEVICE) has, as
//   listed and decoded, no ":" or NUL, no leading separator and no segment that resolves
//   to "..".
#include "fuzz/fuzz_require.h"
#include "update/listed_names.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
std::string DecodeRowByRow(std::string name)
{
    static const char* const TOKENS[] = {"%20", "%21", "%f1", "%e1", "%e9", "%ed", "%f3", "%fa"};
    static const char BYTES[] = {'\x20', '\x21', '\xF1', '\xE1', '\xE9', '\xED', '\xF3', '\xFA'};
    for (size_t row = 0; row < 8; ++row)
        for (size_t at = name.find(TOKENS[row]); at != std::string::npos;
             at = name.find(TOKENS[row]))
            name.replace(at, 3, 1, BYTES[row]);
    return name;
}

// Windows drops trailing dots and spaces of a segment when it resolves a path.
std::string Trimmed(std::string segment)
{
    while (!segment.empty() && (segment.back() == '.' || segment.back() == ' '))
        segment.pop_back();
    return segment;
}

bool LooksContained(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\')
        return false;
    if (path.find(':') != std::string::npos || path.find('\0') != std::string::npos)
        return false;
    std::string segment;
    for (size_t i = 0; i <= path.size(); ++i)
    {
        if (i == path.size() || path[i] == '/' || path[i] == '\\')
        {
            if (segment == ".." || (Trimmed(segment).empty() && segment.find("..") == 0))
                return false;
            segment.clear();
        }
        else
        {
            segment += path[i];
        }
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string path = DecodeFileName(name);
    Require(path == DecodeRowByRow(name), "one pass equals row by row");
    Require(path.size() <= name.size(), "never longer");

    // Decoding works inside each "/"-separated segment: the same segments, each decoded.
    size_t nameStart = 0;
    size_t pathStart = 0;
    for (;;)
    {
        const size_t nameStop = name.find('/', nameStart);
        const size_t pathStop = path.find('/', pathStart);
        Require((nameStop == std::string::npos) == (pathStop == std::string::npos), "slashes kept");
        Require(path.substr(pathStart, pathStop - pathStart) ==
                    DecodeRowByRow(name.substr(nameStart, nameStop - nameStart)),
                "segment decoded in place");
        if (nameStop == std::string::npos)
            break;
        nameStart = nameStop + 1;
        pathStart = pathStop + 1;
    }

    const int fault = FindNameFault(name);
    if (fault != NAME_FAULT_ESCAPES && fault != NAME_FAULT_DEVICE)
        Require(LooksContained(name) && LooksContained(path), "accepted name stays inside");
    return 0;
}
