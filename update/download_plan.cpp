// The download plan: which listed files must be fetched, and the local paths they go to.
// Names come from the update server, so a name that could lead outside the installation
// directory refuses the whole list before anything touches the disk.
#include "update/download_plan.h"

#include "update/file_system.h"

#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace
{
// The launcher's own program file: these 12 bytes exactly, case included.
const char* const LAUNCHER_FILE_NAME = "Launcher.exe";

struct cDecodeRow
{
    char high;
    char low;
    char byte;
};

// Lower-case hexadecimal only: "%F1" is not a token.
const cDecodeRow DECODE_TABLE[] = {
    {'2', '0', '\x20'}, {'2', '1', '\x21'}, {'f', '1', '\xF1'}, {'e', '1', '\xE1'},
    {'e', '9', '\xE9'}, {'e', 'd', '\xED'}, {'f', '3', '\xF3'}, {'f', 'a', '\xFA'},
};

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (LowerAscii(text[i]) != lower[i])
            return false;
    }
    return true;
}

// Windows drops trailing dots and spaces from a path's last segment, so ". ." and ".. " can
// act as "..": any segment made only of dots and spaces with two dots or more is refused.
bool IsParentSegment(std::string_view segment)
{
    size_t dots = 0;
    for (char c : segment)
    {
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return false;
    }
    return dots >= 2;
}

// "NUL", "con.txt", "aux .log", "COM1", "lpt\xB9" open a device wherever they stand in a
// path, not a file of the installation.
bool IsDeviceSegment(std::string_view segment)
{
    std::string_view base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    static const char* const DEVICES[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* device : DEVICES)
    {
        if (EqualsIgnoringAsciiCase(base, device))
            return true;
    }
    if (base.size() == 4 &&
        (EqualsIgnoringAsciiCase(base.substr(0, 3), "com") ||
         EqualsIgnoringAsciiCase(base.substr(0, 3), "lpt")))
    {
        // Windows also counts the superscript digits of code page 1252 as port numbers.
        const char digit = base[3];
        return (digit >= '0' && digit <= '9') || digit == '\xB9' || digit == '\xB2' ||
               digit == '\xB3';
    }
    return false;
}

// A relative path that names something inside the directory it is taken from.
bool IsContainedPath(std::string_view path)
{
    if (path.empty() || IsSeparator(path.front()))
        return false;
    // ":" makes a drive ("C:x") or an alternate data stream; a NUL would cut the path short
    // where the checks below no longer see it.
    if (path.find(':') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (start <= path.size())
    {
        size_t stop = start;
        while (stop < path.size() && !IsSeparator(path[stop]))
            ++stop;
        const std::string_view segment = path.substr(start, stop - start);
        if (IsParentSegment(segment) || IsDeviceSegment(segment))
            return false;
        start = stop + 1;
    }
    return true;
}

void PlanEntry(const cVersionEntry& remote,
               const std::unordered_map<std::string_view, const cVersionEntry*>& localByName,
               std::unordered_set<std::string>& ensuredDirectories, cVersionList& plan,
               uint32_t& totalKiB)
{
    const std::string path = DecodeFileName(remote.name);
    const size_t lastSlash = path.rfind('/');
    if (lastSlash != std::string::npos)
    {
        // Files of one directory come in runs; a prefix made sure of once in this build need
        // not be asked about again. A failed one is tried again for the next file.
        std::string prefix = path.substr(0, lastSlash + 1);
        if (ensuredDirectories.count(prefix) == 0 && CreatePathDirectories(prefix))
            ensuredDirectories.insert(std::move(prefix));
    }

    const auto local = localByName.find(remote.name);
    const bool fetch = local == localByName.end() ||
                       local->second->version != remote.version ||
                       CheckPathAccess(path.c_str()) == ENOENT;
    if (fetch)
    {
        plan.push_back(remote);
        totalKiB += remote.size >> 10;
    }
}
} // namespace

cVersionEntry* FindVersionEntry(cVersionList& list, const std::string& name)
{
    for (cVersionEntry& entry : list)
    {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

const cVersionEntry* FindVersionEntry(const cVersionList& list, const std::string& name)
{
    for (const cVersionEntry& entry : list)
    {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

std::string DecodeFileName(const std::string& name)
{
    // One pass gives what the table's rows applied one after another give: two tokens never
    // overlap (a token's second and third bytes are never "%"), and a replacement byte is
    // never "%" or a hexadecimal digit, so no row can make or break a match of another.
    std::string path;
    path.reserve(name.size());
    size_t i = 0;
    while (i < name.size())
    {
        if (name[i] == '%' && i + 2 < name.size())
        {
            const cDecodeRow* match = nullptr;
            for (const cDecodeRow& row : DECODE_TABLE)
            {
                if (name[i + 1] == row.high && name[i + 2] == row.low)
                {
                    match = &row;
                    break;
                }
            }
            if (match != nullptr)
            {
                path += match->byte;
                i += 3;
                continue;
            }
        }
        path += name[i];
        ++i;
    }
    return path;
}

bool IsSafeListedName(const std::string& name)
{
    return IsContainedPath(name) && IsContainedPath(DecodeFileName(name));
}

bool CreatePathDirectories(const std::string& prefix)
{
    for (size_t slash = prefix.find('/'); slash != std::string::npos;
         slash = prefix.find('/', slash + 1))
    {
        const std::string directory = prefix.substr(0, slash);
        if (CheckPathAccess(directory.c_str()) != 0 && !MakeDirectory(directory.c_str()))
            return false;
    }
    return true;
}

bool BuildDownloadPlan(const cVersionList& remote, const cVersionList& local, cVersionList& plan,
                       uint32_t& totalKiB)
{
    totalKiB = 0;
    for (const cVersionEntry& entry : remote)
    {
        if (!IsSafeListedName(entry.name))
            return false;
    }

    // FindVersionEntry's answer, first occurrence of each name, without a linear search per
    // remote entry: a real game lists tens of thousands of files.
    std::unordered_map<std::string_view, const cVersionEntry*> localByName;
    localByName.reserve(local.size());
    for (const cVersionEntry& entry : local)
        localByName.emplace(entry.name, &entry);

    std::unordered_set<std::string> ensuredDirectories;
    for (const cVersionEntry& entry : remote)
    {
        if (entry.name == LAUNCHER_FILE_NAME)
            PlanEntry(entry, localByName, ensuredDirectories, plan, totalKiB);
    }
    for (const cVersionEntry& entry : remote)
    {
        if (entry.name != LAUNCHER_FILE_NAME)
            PlanEntry(entry, localByName, ensuredDirectories, plan, totalKiB);
    }
    return true;
}
