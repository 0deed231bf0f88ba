// The download plan: which listed files must be fetched, and the local paths they go to.
// Names come from the update server, so a name that could lead outside the installation
// directory, or that Windows could not install as listed, refuses the whole list before
// anything touches the disk.
#include "update/download_plan.h"

#include "update/file_system.h"
#include "product/installation_names.h"
#include "update/listed_names.h"

#include <cerrno>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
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

// FindVersionEntry's answer (the first entry with the name) for every name of a list, without
// a linear search per lookup: a real game lists tens of thousands of files. Open addressing
// over a flat array, so that a lookup costs one or two cache lines rather than a chain of
// nodes; std::unordered_map made the plan about 45 % slower (docs/version-list.md). The list
// must outlive the index and must not change while it is used.
class cNameIndex
{
public:
    explicit cNameIndex(const cVersionList& list) : m_list(list)
    {
        size_t capacity = 16;
        while (capacity < list.size() * 2)
            capacity *= 2;
        m_slots.resize(capacity);
        m_mask = capacity - 1;
        // Hashing first and probing in a loop of its own lets the slot misses overlap.
        const std::vector<size_t> hashes = HashNames(list);
        for (size_t i = 0; i < list.size(); ++i)
        {
            size_t at = hashes[i] & m_mask;
            while (m_slots[at].entry != 0 && !Holds(m_slots[at], hashes[i], list[i].name))
                at = (at + 1) & m_mask;
            // An occupied slot here holds an earlier entry of the same name, which wins.
            if (m_slots[at].entry == 0)
                m_slots[at] = {hashes[i], i + 1};
        }
    }

    // For each entry of `names`, the first entry of the indexed list with its name, or
    // nullptr. One pass over all names, for the same reason as above.
    std::vector<const cVersionEntry*> FindEach(const cVersionList& names) const
    {
        const std::vector<size_t> hashes = HashNames(names);
        std::vector<const cVersionEntry*> found(names.size(), nullptr);
        for (size_t i = 0; i < names.size(); ++i)
        {
            for (size_t at = hashes[i] & m_mask; m_slots[at].entry != 0; at = (at + 1) & m_mask)
            {
                if (Holds(m_slots[at], hashes[i], names[i].name))
                {
                    found[i] = &m_list[m_slots[at].entry - 1];
                    break;
                }
            }
        }
        return found;
    }

private:
    struct cSlot
    {
        size_t hash = 0;
        size_t entry = 0; // index in the list plus one; 0 marks a free slot
    };

    static std::vector<size_t> HashNames(const cVersionList& list)
    {
        std::vector<size_t> hashes(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            hashes[i] = std::hash<std::string_view>()(list[i].name);
        return hashes;
    }

    bool Holds(const cSlot& slot, size_t hash, const std::string& name) const
    {
        return slot.hash == hash && m_list[slot.entry - 1].name == name;
    }

    const cVersionList& m_list;
    std::vector<cSlot> m_slots; // at least twice the entries, so probe runs stay short
    size_t m_mask = 0;
};

// CreatePathDirectories, with a memory of the directories found or made before (nullptr for
// none). A failure is not remembered, so the next file in that directory tries again.
bool CreateDirectoriesOf(const std::string& prefix, std::unordered_set<std::string>* known)
{
    for (size_t slash = prefix.find('/'); slash != std::string::npos;
         slash = prefix.find('/', slash + 1))
    {
        std::string directory = prefix.substr(0, slash);
        if (known != nullptr && known->count(directory) != 0)
            continue;
        if (CheckPathAccess(directory.c_str()) != 0 && !MakeDirectory(directory.c_str()))
            return false;
        if (known != nullptr)
            known->insert(std::move(directory));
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
        if (CreateDirectoriesOf(directories, &m_known))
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
    bool Missing(const std::string& path)
    {
        const size_t slash = path.rfind('/');
        const std::string_view folder = slash == std::string::npos
                                            ? std::string_view()
                                            : std::string_view(path).substr(0, slash);
        const cFolder& contents = FolderOf(folder);
        if (!contents.readable)
            return CheckPathAccess(path.c_str()) == ENOENT;
        m_key.assign(path, slash == std::string::npos ? 0 : slash + 1, std::string::npos);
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

// True when `remote` must be fetched; `local` is the first local entry of its name, if any.
// Makes sure of the directories of its local path first,
// whatever the answer.
bool MustFetch(const cVersionEntry& remote, const cVersionEntry* local,
               cEnsuredDirectories& directories, cExistingPaths& existing)
{
    // Most names hold no token; their local path is the name itself.
    std::string decoded;
    const bool hasToken = remote.name.find('%') != std::string::npos;
    if (hasToken)
        decoded = DecodeFileName(remote.name);
    const std::string& path = hasToken ? decoded : remote.name;

    const size_t lastSlash = path.rfind('/');
    if (lastSlash != std::string::npos)
        directories.Ensure(std::string_view(path).substr(0, lastSlash + 1));

    return local == nullptr || local->version != remote.version || existing.Missing(path);
}
} // namespace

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

bool CreatePathDirectories(const std::string& prefix)
{
    return CreateDirectoriesOf(prefix, nullptr);
}

bool BuildDownloadPlan(const cVersionList& remote, const cVersionList& local, cVersionList& plan,
                       uint32_t& totalKiB)
{
    totalKiB = 0;
    if (!FindListNameFaults(remote, 1).empty())
        return false;

    // FindVersionEntry's answer for every remote name, without a linear search for each.
    const std::vector<const cVersionEntry*> localMatch = cNameIndex(local).FindEach(remote);

    cEnsuredDirectories directories;
    cExistingPaths existing;
    // The decisions first, then one copy into a plan of the right size.
    std::vector<size_t> chosen;
    for (size_t i = 0; i < remote.size(); ++i)
        if (remote[i].name == INSTALL_LAUNCHER_NAME &&
            MustFetch(remote[i], localMatch[i], directories, existing))
            chosen.push_back(i);
    for (size_t i = 0; i < remote.size(); ++i)
        if (remote[i].name != INSTALL_LAUNCHER_NAME &&
            MustFetch(remote[i], localMatch[i], directories, existing))
            chosen.push_back(i);

    plan.reserve(plan.size() + chosen.size());
    for (size_t i : chosen)
    {
        plan.push_back(remote[i]);
        totalKiB += remote[i].size >> 10;
    }
    return true;
}
