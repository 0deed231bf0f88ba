/*
 * Compares the local list with the release's list and returns the local names that the release no
 * longer covers. The release's names are first folded into a set together with their parent
 * folders; each local name then passes the name rules, the launcher's own names and that set, in
 * this order. Nothing is deleted here: the result is only a list of names.
 */
#include "update/retired_files.h"

#include "product/installation_names.h"
#include "update/download_plan.h"
#include "update/listed_names.h"

#include <unordered_set>

namespace
{
// Decodes before folding, so that both lists and the launcher's own names are compared in one
// form.
std::string FoldedPath(const std::string& name)
{
    std::string path = DecodeFileName(name);
    for (char& c : path)
        c = FoldNameByte(c);
    return path;
}
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The launcher, its bookkeeping and the side files of its downloads, in any letter case.
bool IsLaunchersOwn(const std::string& folded)
{
    if (folded == FoldedPath(INSTALL_LAUNCHER_NAME))
        return true;
    for (const char* own : INSTALL_OWN_FILES)
        if (folded == FoldedPath(own))
            return true;
    for (const char* suffix : INSTALL_OWN_SUFFIXES)
        if (EndsWith(folded, FoldedPath(suffix)))
            return true;
    return false;
}
} // namespace

std::vector<std::string> FindRetiredFiles(const cVersionList& local, const cVersionList& remote)
{
    // Every file and folder the release keeps, folded as Windows compares them.
    std::unordered_set<std::string> kept;
    for (const cVersionEntry& entry : remote)
    {
        const std::string path = FoldedPath(entry.name);
        kept.insert(path);
        // Adds each parent folder: "data/maps/a.txt" also keeps "data" and "data/maps". A local
        // file called "data" is then not retired where the release needs a folder of that name.
        for (size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            kept.insert(path.substr(0, slash));
    }
    std::vector<std::string> retired;
    std::unordered_set<std::string> seen;
    for (const cVersionEntry& entry : local)
    {
        const std::string& name = entry.name;
        // The name is recorded in `seen` before the other tests, so a repeated entry is dropped
        // whether or not its first one was retired.
        if (!seen.insert(name).second || name.find('~') != std::string::npos ||
            FindNameFault(name) != 0)
            continue;
        const std::string folded = FoldedPath(name);
        if (IsLaunchersOwn(folded) || kept.count(folded) != 0)
            continue;
        // The name goes out as listed, neither decoded nor folded; a caller needing a path must
        // decode it.
        retired.push_back(name);
    }
    return retired;
}
