// The download plan: which listed files must be fetched, and the local paths they go to.
// Names come from the update server, so a name that could lead outside the installation
// directory, or that Windows could not install as listed, refuses the whole list before
// anything touches the disk.
#include "update/download_plan.h"

#include "product/installation_names.h"
#include "update/file_system.h"
#include "update/folder_record.h"
#include "update/listed_names.h"
#include "update/name_index.h"

#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
//
// Wine still looks up every entry of a folder it reads (about 6 µs each), so a folder whose
// change stamp is still the one taken before its last read, asked about exactly the names
// that read found, is not read again (update/folder_record.h): no entry of it has gone since.
class cExistingPaths
{
public:
    // `record` holds what the last reads found, and afterwards what this plan's found;
    // nullptr reads every folder and records nothing.
    explicit cExistingPaths(cFolderRecord* record) : m_record(record) {}

    // `path` will be asked about. Called for every such path before the first Missing, so
    // that each folder's names are known before it is read or trusted.
    void Expect(std::string_view path)
    {
        const auto [folder, name] = Split(path);
        FolderOf(folder).namesExpected += FolderNameHash(Folded(name));
    }

    // True when nothing exists at the local path `path`: what ENOENT from the access check
    // meant before.
    bool Missing(std::string_view path)
    {
        const auto [folder, name] = Split(path);
        cFolder& contents = FolderOf(folder);
        if (!contents.decided)
            Decide(contents);
        if (contents.trusted)
            return false;
        if (!contents.readable)
            return CheckPathAccess(std::string(path).c_str()) == ENOENT;
        const std::string& key = Folded(name);
        if (contents.names.count(key) == 0)
            return true;
        contents.seen.namesFound += FolderNameHash(key);
        return false;
    }

    // Leaves in the record the folders this plan trusted, or read with a settled stamp.
    void Finish()
    {
        if (m_record == nullptr)
            return;
        cFolderRecord found;
        for (const auto& [name, folder] : m_folders)
            if (folder.recorded)
                found.Set(name, folder.seen);
        *m_record = std::move(found);
    }

private:
    struct cFolder
    {
        const std::string* name = nullptr; // the key it is kept under
        uint64_t namesExpected = 0;        // FolderNameHash summed over the names asked
        bool decided = false;              // trusted or read
        bool trusted = false;              // the record vouches for every name asked
        bool readable = false;
        bool recorded = false; // `seen` goes into the record
        cFolderSeen seen;
        std::unordered_set<std::string> names; // folded
    };

    static std::pair<std::string_view, std::string_view> Split(std::string_view path)
    {
        const size_t slash = path.rfind('/');
        if (slash == std::string_view::npos)
            return {std::string_view(), path};
        return {path.substr(0, slash), path.substr(slash + 1)};
    }

    const std::string& Folded(std::string_view name)
    {
        m_key.assign(name);
        for (char& c : m_key)
            c = FoldNameByte(c);
        return m_key;
    }

    cFolder& FolderOf(std::string_view folder)
    {
        // Files of one folder come in runs.
        if (m_last != nullptr && folder == *m_last->name)
            return *m_last;
        const auto found = m_folders.try_emplace(std::string(folder)).first;
        found->second.name = &found->first;
        m_last = &found->second;
        return *m_last;
    }

    void Decide(cFolder& folder)
    {
        folder.decided = true;
        uint64_t stamp = 0;
        bool settled = false;
        // Taken before the read: any change after it, the update's own moves included, gives
        // the next start another stamp.
        const bool stamped = m_record != nullptr && ReadFolderStamp(*folder.name, stamp, settled);
        if (stamped)
        {
            const cFolderSeen* before = m_record->Find(*folder.name);
            if (before != nullptr && before->stamp == stamp &&
                before->namesFound == folder.namesExpected)
            {
                folder.trusted = true;
                folder.recorded = true;
                folder.seen = *before;
                return;
            }
        }
        std::vector<std::string> names;
        folder.readable = ReadDirectoryNames(*folder.name, names);
        folder.names.reserve(names.size());
        for (std::string& name : names)
        {
            for (char& c : name)
                c = FoldNameByte(c);
            folder.names.insert(std::move(name));
        }
        folder.recorded = stamped && settled && folder.readable;
        folder.seen.stamp = stamp;
    }

    cFolderRecord* m_record;
    std::unordered_map<std::string, cFolder> m_folders;
    cFolder* m_last = nullptr;
    std::string m_key;
};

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
                       uint64_t& totalKiB, cFolderRecord* folders)
{
    totalKiB = 0;
    cLocalPaths paths;
    if (!FindListNameFaults(remote, 1, &paths).empty())
        return false;

    const std::vector<const cVersionEntry*> localMatch = FindEach(local, remote);

    cEnsuredDirectories directories;
    cExistingPaths existing(folders);
    // Fetched whatever is on the disk: no local entry of the name, or another tag. The rest
    // are fetched when their file is missing.
    std::vector<char> listedChange(remote.size());
    for (size_t i = 0; i < remote.size(); ++i)
    {
        const std::string_view path = paths.ofEntry[i];
        // Made sure of whatever the answer.
        const size_t lastSlash = path.rfind('/');
        if (lastSlash != std::string_view::npos)
            directories.Ensure(path.substr(0, lastSlash + 1));
        listedChange[i] = localMatch[i] == nullptr || localMatch[i]->version != remote[i].version;
        if (!listedChange[i])
            existing.Expect(path);
    }
    const auto mustFetch = [&](size_t i)
    { return listedChange[i] != 0 || existing.Missing(paths.ofEntry[i]); };
    // The decisions first, then one copy into a plan of the right size.
    std::vector<size_t> chosen;
    for (size_t i = 0; i < remote.size(); ++i)
        if (remote[i].name == INSTALL_LAUNCHER_NAME && mustFetch(i))
            chosen.push_back(i);
    for (size_t i = 0; i < remote.size(); ++i)
        if (remote[i].name != INSTALL_LAUNCHER_NAME && mustFetch(i))
            chosen.push_back(i);
    existing.Finish();

    plan.files.reserve(chosen.size());
    plan.localPaths.reserve(chosen.size());
    plan.noPartRecord.reserve(chosen.size());
    for (size_t i : chosen)
    {
        totalKiB += remote[i].size >> 10;
        // After Finish, so that the record keeps only the listed names; a folder the record
        // vouched for is not read, and may then hold a record for all the plan knows.
        plan.noPartRecord.push_back(
            existing.Missing(std::string(paths.ofEntry[i]) + INSTALL_PART_RECORD_SUFFIX));
        // The path first: it may view the name's own bytes, which the move takes away.
        plan.localPaths.emplace_back(paths.ofEntry[i]);
        plan.files.push_back(std::move(remote[i]));
    }
    return true;
}
