// The download plan: which listed files must be fetched, and the local paths they go to.
// Names come from the update server, so a name that could lead outside the installation
// directory, or that Windows could not install as listed, refuses the whole list before
// anything touches the disk.
#include "update/download_plan.h"

#include "product/installation_names.h"
#include "update/file_system.h"
#include "update/listed_names.h"
#include "update/name_index.h"

#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
// Creates every directory named in `prefix` up to each "/" (outer first), each only when
// missing and not in `known`, the directories found or made before. False at the first
// creation that fails; later ones are not attempted. A failure is not remembered, so the
// next file in that directory tries again.
bool CreateDirectoriesOf(const std::string& prefix, std::unordered_set<std::string>& known)
{
    for (size_t slash = prefix.find('/'); slash != std::string::npos;
         slash = prefix.find('/', slash + 1))
    {
        std::string directory = prefix.substr(0, slash);
        if (known.count(directory) != 0)
            continue;
        if (CheckPathAccess(directory.c_str()) != 0 && !MakeDirectory(directory.c_str()))
            return false;
        known.insert(std::move(directory));
    }
    return true;
}

// The directories that one build of the plan has made sure of. Files of one directory come
// in runs, so the previous prefix is compared first; a new prefix asks the file system only
// about the levels not seen yet (a check costs microseconds, more under Wine).
class cEnsuredDirectories
{
public:
    void Ensure(std::string_view prefix)
    {
        if (prefix == m_last)
            return;
        std::string directories(prefix);
        if (CreateDirectoriesOf(directories, m_known))
            m_last = std::move(directories);
    }

private:
    std::string m_last;
    std::unordered_set<std::string> m_known;
};

// Which local paths exist, learnt by reading each folder once: under Wine one existence
// check per file made a start with 100,000 files and nothing to fetch 0.86 s slower than one
// with a single file, while a directory read answers for hundreds of names per call. Names
// are compared folded, as Windows compares them. A folder that cannot be read (a file stands
// there) is asked about path by path, as before.
class cExistingPaths
{
public:
    // True when nothing exists at the local path `path`: what ENOENT from the access check
    // meant before.
    bool Missing(std::string_view path)
    {
        const size_t slash = path.rfind('/');
        const std::string_view folder =
            slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        const cFolder& contents = FolderOf(folder);
        if (!contents.readable)
            return CheckPathAccess(std::string(path).c_str()) == ENOENT;
        m_key.assign(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
        for (char& c : m_key)
            c = FoldNameByte(c);
        return contents.names.count(m_key) == 0;
    }

private:
    struct cFolder
    {
        bool readable = false;
        std::unordered_set<std::string> names; // folded
    };

    const cFolder& FolderOf(std::string_view folder)
    {
        // Files of one folder come in runs.
        if (m_last != nullptr && folder == m_lastName)
            return *m_last;
        m_lastName.assign(folder);
        const auto [found, added] = m_folders.try_emplace(m_lastName);
        if (added)
        {
            std::vector<std::string> names;
            found->second.readable = ReadDirectoryNames(m_lastName, names);
            found->second.names.reserve(names.size());
            for (std::string& name : names)
            {
                for (char& c : name)
                    c = FoldNameByte(c);
                found->second.names.insert(std::move(name));
            }
        }
        m_last = &found->second;
        return *m_last;
    }

    std::unordered_map<std::string, cFolder> m_folders;
    const cFolder* m_last = nullptr;
    std::string m_lastName;
    std::string m_key;
};

// True when `remote`, whose local path is `path`, must be fetched; `local` is the first local
// entry of its name, if any. Makes sure of the directories of its local path first, whatever
// the answer.
bool MustFetch(const cVersionEntry& remote, std::string_view path, const cVersionEntry* local,
               cEnsuredDirectories& directories, cExistingPaths& existing)
{
    const size_t lastSlash = path.rfind('/');
    if (lastSlash != std::string_view::npos)
        directories.Ensure(path.substr(0, lastSlash + 1));

    return local == nullptr || local->version != remote.version || existing.Missing(path);
}

std::vector<uint32_t> HashesOf(const cVersionList& list)
{
    std::vector<uint32_t> hashes(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        hashes[i] = cNameIndex<uint32_t>::HashOf(list[i].name);
    return hashes;
}

// For each entry of `names`, the first entry of `list` with its name (FindVersionEntry's
// answer), or nullptr: one hash index instead of a linear search per name, since a real game
// lists tens of thousands of files.
std::vector<const cVersionEntry*> FindEach(const cVersionList& list, const cVersionList& names)
{
    std::vector<uint32_t> hashes = HashesOf(list);
    cNameIndex<uint32_t> index(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        index.Enter(list[i].name, hashes[i], static_cast<uint32_t>(i)); // the earliest stays
    hashes = HashesOf(names);
    std::vector<const cVersionEntry*> found(names.size(), nullptr);
    for (size_t i = 0; i < names.size(); ++i)
        if (const uint32_t* at = index.Find(names[i].name, hashes[i]))
            found[i] = &list[*at];
    return found;
}
} // namespace

bool BuildDownloadPlan(cVersionList remote, const cVersionList& local, cDownloadPlan& plan,
                       uint32_t& totalKiB)
{
    totalKiB = 0;
    cLocalPaths paths;
    if (!FindListNameFaults(remote, 1, &paths).empty())
        return false;

    const std::vector<const cVersionEntry*> localMatch = FindEach(local, remote);

    cEnsuredDirectories directories;
    cExistingPaths existing;
    // The decisions first, then one copy into a plan of the right size.
    std::vector<size_t> chosen;
    for (size_t i = 0; i < remote.size(); ++i)
        if (remote[i].name == INSTALL_LAUNCHER_NAME &&
            MustFetch(remote[i], paths.ofEntry[i], localMatch[i], directories, existing))
            chosen.push_back(i);
    for (size_t i = 0; i < remote.size(); ++i)
        if (remote[i].name != INSTALL_LAUNCHER_NAME &&
            MustFetch(remote[i], paths.ofEntry[i], localMatch[i], directories, existing))
            chosen.push_back(i);

    plan.files.reserve(chosen.size());
    plan.localPaths.reserve(chosen.size());
    plan.noPartRecord.reserve(chosen.size());
    for (size_t i : chosen)
    {
        totalKiB += remote[i].size >> 10;
        plan.noPartRecord.push_back(
            existing.Missing(std::string(paths.ofEntry[i]) + INSTALL_PART_RECORD_SUFFIX));
        // The path first: it may view the name's own bytes, which the move takes away.
        plan.localPaths.emplace_back(paths.ofEntry[i]);
        plan.files.push_back(std::move(remote[i]));
    }
    return true;
}
