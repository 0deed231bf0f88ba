// The name rules of a version list. Each name is judged alone first (containment, devices,
// characters, segments, length); then every file, every folder a file lies in, every side
// file of a listed file and every file of the launcher's own goes, folded as Windows folds
// it, into one hash index, where two that meet are a fault.
#include "update/listed_names.h"

#include "product/ascii_case.h"
#include "product/installation_names.h"
#include "update/name_index.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <functional>
#include <unordered_map>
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

// The launcher's own files and side-file suffixes come from product/installation_names.h, so
// that a file the launcher starts to keep is refused as a listed name once it has its row
// there. The launcher's new program is fetched to "Launcher.exe.tmp", one of those files, so
// its side files are covered with it. The running program, INSTALL_LAUNCHER_NAME: listed
// under exactly that spelling it is the launcher's new version; under any other spelling
// Windows would take it for the same file.

size_t LongestSideSuffix()
{
    size_t longest = 0;
    for (const char* suffix : INSTALL_OWN_SUFFIXES)
        longest = std::max(longest, std::string_view(suffix).size());
    return longest;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (LowerAscii(text[i]) != lower[i])
            return false;
    return true;
}

// Windows drops trailing dots and spaces from a path's last segment, so ". ." and ".. " can
// act as "..": any segment made only of dots and spaces with two dots or more is refused.
bool IsParentSegment(std::string_view segment)
{
    if (segment.empty() || (segment.front() != '.' && segment.front() != ' '))
        return false;
    size_t dots = 0;
    for (char c : segment)
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return false;
    return dots >= 2;
}

// "NUL", "con.txt", "aux .log", "COM1", "lpt\xB9" open a device wherever they stand in a
// path, not a file of the installation.
bool IsDeviceSegment(std::string_view segment)
{
    if (segment.empty())
        return false;
    const char first = LowerAscii(segment.front());
    if (first != 'c' && first != 'p' && first != 'a' && first != 'n' && first != 'l')
        return false;
    std::string_view base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    if (base.size() != 3 && base.size() != 4 && base.size() != 6 && base.size() != 7)
        return false;
    static const char* const DEVICES[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* device : DEVICES)
        if (EqualsIgnoringAsciiCase(base, device))
            return true;
    if (base.size() == 4 && (EqualsIgnoringAsciiCase(base.substr(0, 3), "com") ||
                             EqualsIgnoringAsciiCase(base.substr(0, 3), "lpt")))
    {
        // Windows also counts the superscript digits of code page 1252 as port numbers.
        const char digit = base[3];
        return (digit >= '0' && digit <= '9') || digit == '\xB9' || digit == '\xB2' ||
               digit == '\xB3';
    }
    return false;
}

// What a byte is to the checks below, looked up once per byte: the rules run over every
// name of lists of 100,000 files.
constexpr unsigned char BYTE_ENDS_SEGMENT = 1; // "/" or "\\": a separator to Windows
constexpr unsigned char BYTE_ESCAPES = 2;      // ":" (a drive or a stream) or NUL
constexpr unsigned char BYTE_FORBIDDEN = 4;    // not allowed in a Windows file name

struct cByteTable
{
    unsigned char kind[256] = {};
    char fold[256] = {};

    constexpr cByteTable()
    {
        for (int code = 0; code < 256; ++code)
        {
            const char c = static_cast<char>(code);
            // "\" would be a separator that the plan never splits at, so the folder before it
            // would not be made and the name would have a second spelling.
            if (code < 0x20 || c == '\\' || c == '*' || c == '?' || c == '<' || c == '>' ||
                c == '"' || c == '|')
                kind[code] |= BYTE_FORBIDDEN;
            if (c == '/' || c == '\\')
                kind[code] |= BYTE_ENDS_SEGMENT;
            if (c == ':' || c == '\0')
                kind[code] |= BYTE_ESCAPES;
            const bool capital =
                (code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7);
            fold[code] = static_cast<char>(capital ? code + 0x20 : code);
        }
    }
};

constexpr cByteTable BYTE_TABLE;

unsigned char KindOf(char c)
{
    return BYTE_TABLE.kind[static_cast<unsigned char>(c)];
}

// NAME_FAULT_ESCAPES or NAME_FAULT_DEVICE when a relative path could name something outside
// the directory it is taken from; 0 otherwise.
int ContainmentFault(std::string_view path)
{
    if (path.empty() || IsSeparator(path.front()))
        return NAME_FAULT_ESCAPES;
    size_t segmentStart = 0;
    for (size_t i = 0; i <= path.size(); ++i)
    {
        const unsigned char kind = i < path.size() ? KindOf(path[i]) : BYTE_ENDS_SEGMENT;
        if ((kind & (BYTE_ENDS_SEGMENT | BYTE_ESCAPES)) == 0)
            continue;
        // A NUL would cut the path short where these checks no longer see it.
        if (kind & BYTE_ESCAPES)
            return NAME_FAULT_ESCAPES;
        const std::string_view segment = path.substr(segmentStart, i - segmentStart);
        if (IsParentSegment(segment))
            return NAME_FAULT_ESCAPES;
        if (IsDeviceSegment(segment))
            return NAME_FAULT_DEVICE;
        segmentStart = i + 1;
    }
    return 0;
}

// The faults that only the decoded path shows: what Windows cannot create as it is.
int DecodedPathFault(std::string_view path)
{
    size_t segmentStart = 0;
    for (size_t i = 0; i <= path.size(); ++i)
    {
        if (i < path.size())
        {
            const char c = path[i];
            if (KindOf(c) & BYTE_FORBIDDEN)
                return NAME_FAULT_CHARACTER;
            if (c != '/')
                continue;
        }
        if (i == segmentStart)
            return NAME_FAULT_EMPTY_SEGMENT;
        if (path[i - 1] == '.' || path[i - 1] == ' ')
            return NAME_FAULT_SEGMENT_END;
        segmentStart = i + 1;
    }
    if (path.size() + LongestSideSuffix() > NAME_PATH_LIMIT)
        return NAME_FAULT_TOO_LONG;
    return 0;
}

std::string FoldName(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        c = FoldNameByte(c);
    return folded;
}

// The fault of a name whose decoded path is already known.
int NameFault(std::string_view name, std::string_view decoded)
{
    if (const int fault = ContainmentFault(name))
        return fault;
    if (decoded.data() != name.data())
    {
        if (const int fault = ContainmentFault(decoded))
            return fault;
    }
    return DecodedPathFault(decoded);
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// What stands under one folded path: a listed file, or a folder that listed files lie in.
struct cOccupant
{
    uint32_t entry;
    bool folder;
};

// Every usable name of a list as a file and as the folders above it, folded, in one hash
// index. The folded paths live in one buffer, reserved once, which the index holds views of.
// Files of one folder come in runs, so a folder that the previous name already entered, in
// the same spelling, is not entered again.
class cNameSpace
{
public:
    // `paths` holds the decoded path of every entry that is entered.
    cNameSpace(const cVersionList& list, const cLocalPaths& paths, size_t limit,
               std::vector<cNameFault>& faults)
        : m_list(list), m_paths(paths), m_limit(limit), m_faults(faults),
          m_index(list.size() + list.size() / 4)
    {
        size_t bytes = 0;
        for (const cVersionEntry& entry : list)
            bytes += entry.name.size();
        m_folded.reserve(bytes);
    }

    bool Full() const { return m_faults.size() >= m_limit; }

    void Report(int kind, size_t entry, size_t other, std::string clash = std::string())
    {
        if (!Full())
            m_faults.push_back({kind, entry, other, std::move(clash)});
    }

    void AddEntry(size_t entry, std::string_view decoded)
    {
        const size_t start = m_folded.size();
        m_folded.append(decoded);
        for (size_t i = start; i < m_folded.size(); ++i)
            m_folded[i] = FoldNameByte(m_folded[i]);
        const std::string_view path = std::string_view(m_folded).substr(start);

        const size_t lastSlash = path.rfind('/');
        const size_t folderLength = lastSlash == std::string_view::npos ? 0 : lastSlash;
        const std::string_view folder = path.substr(0, folderLength);
        const std::string_view spelling = decoded.substr(0, folderLength);
        if (folder != m_lastFolder || spelling != m_lastSpelling)
        {
            for (size_t slash = path.find('/'); slash <= lastSlash && slash != std::string::npos;
                 slash = path.find('/', slash + 1))
                Add(path.substr(0, slash), {static_cast<uint32_t>(entry), true});
            m_lastFolder = folder;
            m_lastSpelling.assign(spelling);
        }
        Add(path, {static_cast<uint32_t>(entry), false});
    }

    // Side files that a listed name would be, and the launcher's own files.
    void CheckLauncherFiles()
    {
        for (const cSideCandidate& candidate : m_sideCandidates)
        {
            const cOccupant* base = m_index.Find(candidate.key.substr(
                0, candidate.key.size() - std::char_traits<char>::length(candidate.suffix)));
            if (base != nullptr && !base->folder)
                Report(NAME_FAULT_LAUNCHER_FILE, candidate.entry, base->entry,
                       m_list[base->entry].name + candidate.suffix);
        }
        for (const char* own : INSTALL_OWN_FILES)
        {
            CheckOwnFile(own);
            for (const char* suffix : INSTALL_OWN_SUFFIXES)
                CheckOwnFile(std::string(own) + suffix);
        }
        const std::string launcherKey = FoldName(INSTALL_LAUNCHER_NAME);
        const cOccupant* launcher = m_index.Find(launcherKey);
        if (launcher != nullptr &&
            (launcher->folder || m_list[launcher->entry].name != INSTALL_LAUNCHER_NAME))
            Report(NAME_FAULT_LAUNCHER_FILE, launcher->entry, launcher->entry,
                   INSTALL_LAUNCHER_NAME);
    }

private:
    struct cSideCandidate
    {
        std::string_view key;
        const char* suffix;
        size_t entry;
    };

    void Add(std::string_view key, cOccupant occupant)
    {
        const auto [taken, entered] = m_index.Enter(key, occupant);
        if (entered)
        {
            for (const char* suffix : INSTALL_OWN_SUFFIXES)
                if (EndsWith(key, suffix))
                    m_sideCandidates.push_back({key, suffix, occupant.entry});
            return;
        }
        const cOccupant first = *taken;
        if (first.folder != occupant.folder)
            Report(NAME_FAULT_FILE_AND_FOLDER, occupant.entry, first.entry);
        else if (occupant.folder
                     ? SpellingOf(first.entry, key.size()) != SpellingOf(occupant.entry, key.size())
                     : m_list[first.entry].name != m_list[occupant.entry].name)
            Report(NAME_FAULT_SAME_FILE, occupant.entry, first.entry);
    }

    // The decoded path of an entry up to `length` bytes, as Windows would store it.
    std::string_view SpellingOf(size_t entry, size_t length) const
    {
        return m_paths.ofEntry[entry].substr(0, length);
    }

    void CheckOwnFile(const std::string& own)
    {
        const std::string key = FoldName(own);
        if (const cOccupant* found = m_index.Find(key))
            Report(NAME_FAULT_LAUNCHER_FILE, found->entry, found->entry, own);
    }

    const cVersionList& m_list;
    const cLocalPaths& m_paths;
    const size_t m_limit;
    std::vector<cNameFault>& m_faults;
    std::string m_folded; // never grows past its reserve: m_index holds views of it
    cNameIndex<cOccupant> m_index;
    std::vector<cSideCandidate> m_sideCandidates;
    std::string_view m_lastFolder;
    std::string m_lastSpelling;
};
// Short names. A volume that keeps 8.3 names gives every long name (one that is not a valid
// 8.3 name) a second name: Windows takes the first six usable characters of the stem (dots
// and blanks dropped, other unusable characters as "_"), "~" and a number ("DATAFI~1.PAK"),
// or after many clashes two characters, four hexadecimal digits and "~N"; Wine takes the first
// four characters, "~" and three characters of a hash ("DATA~BQU.PAK"). Both keep the first
// three characters of the last extension. A listed segment of that form is refused when some
// long name of its folder could be given it; the hash and the number are not predicted, since
// they depend on what else the folder holds.

bool IsShortNameCharacter(char c)
{
    const unsigned char code = static_cast<unsigned char>(c);
    if (code >= 0x80)
        return true; // an OEM character of the short name
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// A folded segment's stem and extension, split at its last dot (not a leading one).
void SplitAtExtension(std::string_view segment, std::string_view& stem, std::string_view& extension)
{
    const size_t dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
    {
        stem = segment;
        extension = std::string_view();
        return;
    }
    stem = segment.substr(0, dot);
    extension = segment.substr(dot + 1);
}

// True when the folded segment is a valid 8.3 name: its own short name, with no other.
bool IsShortName(std::string_view segment)
{
    std::string_view stem, extension;
    SplitAtExtension(segment, stem, extension);
    if (stem.empty() || stem.size() > 8 || extension.size() > 3 ||
        (segment.find('.') != segment.rfind('.')))
        return false;
    for (char c : segment)
        if (c != '.' && (!IsShortNameCharacter(c) || static_cast<unsigned char>(c) >= 0x80))
            return false;
    return true;
}

// True when the folded segment has the form of a generated short name: a valid 8.3 name whose
// stem holds "~" after at least one character, with letters or digits after it.
bool IsShortNameAlias(std::string_view segment)
{
    if (segment.size() > 12)
        return false;
    std::string_view stem, extension;
    SplitAtExtension(segment, stem, extension);
    const size_t tilde = stem.find('~');
    if (tilde == std::string_view::npos || tilde == 0 || stem.size() > 8 || extension.size() > 3 ||
        segment.find('.') != segment.rfind('.'))
        return false;
    bool tail = false;
    for (char c : stem.substr(tilde + 1))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            tail = true;
        else if (c != '~')
            return false;
    for (char c : segment)
        if (c != '.' && !IsShortNameCharacter(c))
            return false;
    return tail;
}

// One character of a short name against the long name's character it would stand for: the
// same letter, or "_" and the OEM characters for any character that has no 8.3 form.
bool ShortCharacterMatches(char shortCharacter, char longCharacter)
{
    if (shortCharacter == longCharacter)
        return true;
    if (shortCharacter == '_' || static_cast<unsigned char>(shortCharacter) >= 0x80)
        return !IsShortNameCharacter(longCharacter) ||
               static_cast<unsigned char>(longCharacter) >= 0x80;
    return false;
}

bool StartsAsShort(std::string_view shortText, std::string_view longText)
{
    if (shortText.size() > longText.size())
        return false;
    for (size_t i = 0; i < shortText.size(); ++i)
        if (!ShortCharacterMatches(shortText[i], longText[i]))
            return false;
    return true;
}

bool IsHexDigits(std::string_view text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// True when a volume could give the folded long segment `longName` the folded short-name form
// `alias` (IsShortNameAlias).
bool CouldBeShortNameOf(std::string_view alias, std::string_view longName)
{
    if (alias == longName || IsShortName(longName))
        return false;
    std::string_view aliasStem, aliasExtension;
    SplitAtExtension(alias, aliasStem, aliasExtension);
    const std::string_view prefix = aliasStem.substr(0, aliasStem.find('~'));

    // Windows drops leading dots, and dots and blanks within the name.
    size_t start = 0;
    while (start < longName.size() && longName[start] == '.')
        ++start;
    std::string_view stem, extension;
    SplitAtExtension(longName.substr(start), stem, extension);
    std::string windowsStem;
    for (char c : stem)
        if (c != '.' && c != ' ')
            windowsStem += c;
    std::string windowsExtension;
    for (char c : extension)
        if (c != ' ')
            windowsExtension += c;
    // Wine keeps them, each as "_", and splits at a last dot that is not the first character.
    std::string_view wineStem, wineExtension;
    SplitAtExtension(longName, wineStem, wineExtension);

    const bool windowsPrefix = StartsAsShort(prefix, windowsStem) ||
                               (prefix.size() >= 5 && prefix.size() <= 6 &&
                                IsHexDigits(prefix.substr(prefix.size() - 4)) &&
                                StartsAsShort(prefix.substr(0, prefix.size() - 4), windowsStem));
    const bool winePrefix = StartsAsShort(prefix, wineStem);
    const auto extensionMatches = [aliasExtension](std::string_view longExtension)
    {
        const size_t kept = std::min<size_t>(3, longExtension.size());
        return aliasExtension.size() == kept &&
               StartsAsShort(aliasExtension, longExtension.substr(0, kept));
    };
    return (windowsPrefix && extensionMatches(windowsExtension)) ||
           (winePrefix && extensionMatches(wineExtension));
}

// The segments of a list in the short-name form, each with the folded folder it lies in.
struct cShortNameAlias
{
    std::string folder; // folded, without a trailing "/"; empty for the installation directory
    std::string segment;
    size_t entry;
    bool reported = false;
};

// Calls `visit(folder, segment)` for each segment of a folded path, the file's own last.
template <typename Visit> void ForEachSegment(std::string_view path, Visit visit)
{
    size_t start = 0;
    for (;;)
    {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        visit(path.substr(0, start == 0 ? 0 : start - 1), path.substr(start, end - start),
              slash == std::string_view::npos);
        if (slash == std::string_view::npos)
            return;
        start = slash + 1;
    }
}

// NAME_FAULT_SHORT_NAME for each segment of the short-name form that a long name of its folder
// (a listed file or folder, the side file of a listed file, or one of the launcher's files in
// the installation directory) could have as its short name. A list without "~" costs one scan.
void CheckShortNameAliases(const cVersionList& list, const std::vector<size_t>& usable,
                           const std::function<void(int, size_t, size_t, std::string)>& report)
{
    std::vector<cShortNameAlias> aliases;
    for (size_t i : usable)
    {
        // Decoding never makes a "~".
        if (list[i].name.find('~') == std::string::npos)
            continue;
        const std::string path = FoldName(DecodeFileName(list[i].name));
        ForEachSegment(path,
                       [&](std::string_view folder, std::string_view segment, bool)
                       {
                           if (IsShortNameAlias(segment))
                               aliases.push_back({std::string(folder), std::string(segment), i});
                       });
    }
    if (aliases.empty())
        return;
    std::unordered_map<std::string, std::vector<size_t>> byFolder;
    for (size_t a = 0; a < aliases.size(); ++a)
        byFolder[aliases[a].folder].push_back(a);

    const auto check = [&](std::string_view folder, std::string_view longName, size_t entry,
                           const std::string& clash)
    {
        const auto found = byFolder.find(std::string(folder));
        if (found == byFolder.end())
            return;
        for (size_t a : found->second)
        {
            cShortNameAlias& alias = aliases[a];
            if (!alias.reported && CouldBeShortNameOf(alias.segment, longName))
            {
                alias.reported = true;
                report(NAME_FAULT_SHORT_NAME, alias.entry, entry, clash);
            }
        }
    };
    for (const char* own : INSTALL_OWN_FILES)
    {
        const std::string name = FoldName(own);
        check("", name, SIZE_MAX, own);
        for (const char* suffix : INSTALL_OWN_SUFFIXES)
            check("", name + suffix, SIZE_MAX, own + std::string(suffix));
    }
    for (const char* own : {INSTALL_LAUNCHER_NAME, INSTALL_GAME_NAME})
        check("", FoldName(own), SIZE_MAX, own);
    for (size_t i : usable)
    {
        const std::string path = FoldName(DecodeFileName(list[i].name));
        ForEachSegment(path,
                       [&](std::string_view folder, std::string_view segment, bool last)
                       {
                           check(folder, segment, i, std::string());
                           if (last)
                               for (const char* suffix : INSTALL_OWN_SUFFIXES)
                                   check(folder, std::string(segment) + suffix, i, std::string());
                       });
    }
}
} // namespace

char FoldNameByte(char c)
{
    return BYTE_TABLE.fold[static_cast<unsigned char>(c)];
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

size_t LongestListedPath()
{
    return NAME_PATH_LIMIT - LongestSideSuffix();
}

int FindNameFault(const std::string& name)
{
    if (name.find('%') == std::string::npos)
        return NameFault(name, name);
    return NameFault(name, DecodeFileName(name));
}

std::vector<cNameFault> FindListNameFaults(const cVersionList& list, size_t limit,
                                           cLocalPaths* localPaths)
{
    std::vector<cNameFault> faults;
    if (limit == 0)
        return faults;
    cLocalPaths ownPaths;
    cLocalPaths& paths = localPaths != nullptr ? *localPaths : ownPaths;
    paths.ofEntry.assign(list.size(), std::string_view());
    paths.decoded.clear();
    cNameSpace space(list, paths, limit, faults);

    // Names with a fault of their own take no part in the comparisons.
    std::vector<size_t> usable;
    usable.reserve(list.size());
    for (size_t i = 0; i < list.size() && !space.Full(); ++i)
    {
        const std::string& name = list[i].name;
        // Most names hold no token; their local path is the name itself.
        if (name.find('%') == std::string::npos)
            paths.ofEntry[i] = name;
        else
            paths.ofEntry[i] = paths.decoded.emplace_back(DecodeFileName(name));
        if (const int fault = NameFault(name, paths.ofEntry[i]))
            space.Report(fault, i, i);
        else
            usable.push_back(i);
    }
    for (size_t i : usable)
    {
        if (space.Full())
            break;
        space.AddEntry(i, paths.ofEntry[i]);
    }
    space.CheckLauncherFiles();
    if (!space.Full())
        CheckShortNameAliases(list, usable,
                              [&space](int kind, size_t entry, size_t other, std::string clash)
                              {
                                  // One of the launcher's files: the fault is the name's own.
                                  space.Report(kind, entry, other == SIZE_MAX ? entry : other,
                                               std::move(clash));
                              });
    return faults;
}

std::string DescribeNameFault(const cNameFault& fault)
{
    switch (fault.kind)
    {
    case NAME_FAULT_ESCAPES:
        return "it would lead out of the installation directory (an absolute path, a drive, "
               "\":\", a NUL byte or a \"..\" segment; \".\" and \"..\" are not file names)";
    case NAME_FAULT_DEVICE:
        return "Windows reserves this name for a device (CON, PRN, AUX, NUL, CONIN$, CONOUT$, "
               "COM0-9, LPT0-9, with any extension)";
    case NAME_FAULT_CHARACTER:
        return "it holds a control byte, \"\\\" or one of * ? < > \" |, which are not allowed in "
               "Windows file names";
    case NAME_FAULT_EMPTY_SEGMENT:
        return "it has an empty path component (\"dir/\" or \"a//b\")";
    case NAME_FAULT_SEGMENT_END:
        return "Windows drops a dot or space at the end of a file name, so the installed file "
               "would get another name";
    case NAME_FAULT_TOO_LONG:
        return "its path is over " + std::to_string(LongestListedPath()) +
               " characters; with the installation directory in front and the launcher's "
               "suffix for a file being downloaded it could pass Windows' limit of 260";
    case NAME_FAULT_LAUNCHER_FILE:
        return "the launcher keeps a file of its own under the name \"" + fault.clash +
               "\" in the installation directory, and Windows takes the two for one";
    case NAME_FAULT_FILE_AND_FOLDER:
        return "one is a file and the other a folder of the same name, which Windows cannot hold "
               "both";
    case NAME_FAULT_SHORT_NAME:
        if (!fault.clash.empty())
            return "it has the form of a short (8.3) name that Windows or Wine could give to the "
                   "launcher's own file \"" +
                   fault.clash + "\", and would be written over it";
        return "the second has the form of a short (8.3) name that Windows or Wine could give to "
               "the first (or to its download's side file), so the two could be one file";
    case NAME_FAULT_SAME_FILE:
        return "Windows takes the two for one file or folder: they differ only in letter case, "
               "or in how the same characters are written";
    default:
        return "unknown fault";
    }
}
