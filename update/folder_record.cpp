#include "update/folder_record.h"

#include "product/std_file.h"
#include "update/version_list.h"

#include <charconv>
#include <cstdio>

namespace
{
// The first line: the format's name and version, so that another layout is never misread.
constexpr std::string_view FOLDER_RECORD_HEADER = "folders 1\n";
constexpr size_t FOLDER_RECORD_DIGITS = 16;
// A record is a line per folder: far less than this even for a game of a million files.
constexpr size_t FOLDER_RECORD_MAX_BYTES = 16 * 1024 * 1024;

bool ReadHex(std::string_view text, uint64_t& value)
{
    if (text.size() != FOLDER_RECORD_DIGITS)
        return false;
    const std::from_chars_result read =
        std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return read.ec == std::errc() && read.ptr == text.data() + text.size();
}

void AppendHex(std::string& text, uint64_t value)
{
    static const char DIGITS[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4)
        text += DIGITS[(value >> shift) & 0xF];
}

} // namespace

uint64_t FolderNameHash(std::string_view foldedName)
{
    // FNV-1a, then a finaliser that spreads every bit, since the hashes are summed.
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : foldedName)
    {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    hash ^= hash >> 30;
    hash *= 0xbf58476d1ce4e5b9u;
    hash ^= hash >> 27;
    hash *= 0x94d049bb133111ebu;
    hash ^= hash >> 31;
    return hash;
}

void cFolderRecord::Read(const char* fileName)
{
    m_folders.clear();
    std::string text;
    if (ReadStdFileUpTo(fileName, FOLDER_RECORD_MAX_BYTES, text))
        ReadText(text);
}

bool cFolderRecord::Write(const char* fileName) const
{
    return WriteVersionListText(fileName, Text());
}

bool cFolderRecord::ReadText(std::string_view text)
{
    m_folders.clear();
    if (text.compare(0, FOLDER_RECORD_HEADER.size(), FOLDER_RECORD_HEADER) != 0)
        return false;
    std::unordered_map<std::string, cFolderSeen> folders;
    size_t at = FOLDER_RECORD_HEADER.size();
    while (at < text.size())
    {
        const size_t end = text.find('\n', at);
        // A last line without its end was cut while it was written.
        if (end == std::string_view::npos)
            return false;
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        constexpr size_t folderAt = 2 * (FOLDER_RECORD_DIGITS + 1);
        cFolderSeen seen;
        if (line.size() < folderAt || line[FOLDER_RECORD_DIGITS] != ' ' ||
            line[folderAt - 1] != ' ' ||
            !ReadHex(line.substr(0, FOLDER_RECORD_DIGITS), seen.stamp) ||
            !ReadHex(line.substr(FOLDER_RECORD_DIGITS + 1, FOLDER_RECORD_DIGITS), seen.namesFound))
            return false;
        folders[std::string(line.substr(folderAt))] = seen;
    }
    m_folders = std::move(folders);
    return true;
}

std::string cFolderRecord::Text() const
{
    std::string text(FOLDER_RECORD_HEADER);
    for (const auto& [folder, seen] : m_folders)
    {
        // No folder the name rules let through holds a line end; one that did would only be
        // read again next time.
        if (folder.find_first_of("\r\n") != std::string::npos)
            continue;
        AppendHex(text, seen.stamp);
        text += ' ';
        AppendHex(text, seen.namesFound);
        text += ' ';
        text += folder;
        text += '\n';
    }
    return text;
}

const cFolderSeen* cFolderRecord::Find(const std::string& folder) const
{
    const auto found = m_folders.find(folder);
    return found == m_folders.end() ? nullptr : &found->second;
}
