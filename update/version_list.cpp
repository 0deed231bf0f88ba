// Reader and writer of the version list text. The reader gives each line the reading that
// "%255s %32s %uk\n" gives a well-formed line, but takes a line's fields from that line only:
// a line that does not hold a name, a version and a size of its own yields no entry, so one
// damaged line can neither borrow from its neighbours nor leave stale values behind.
#include "update/version_list.h"

#include "update/file_system.h"
#include "product/installation_names.h"
#include "product/std_file.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
const size_t MAX_NAME_BYTES = 255;
const size_t MAX_VERSION_BYTES = 32;

// The C locale's white space. LF never reaches here: it ends the line.
bool IsListSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

const char* SkipSpace(const char* p, const char* end)
{
    while (p < end && IsListSpace(*p))
        ++p;
    return p;
}

// The next white-space-free token; empty at the end of the line.
std::string_view TakeToken(const char*& p, const char* end)
{
    p = SkipSpace(p, end);
    const char* start = p;
    while (p < end && !IsListSpace(*p))
        ++p;
    return std::string_view(start, static_cast<size_t>(p - start));
}

// An optionally signed decimal number. Digits that fit 32 bits read as the C library's %u
// reads them ("-" negates modulo 2^32, as the first launchers wrote 2^31 and more); a larger
// value is a plain size, unsigned and at most VERSION_LIST_SIZE_LIMIT. Whatever follows the
// digits (a "k", a comment) is not read.
bool TakeSize(const char* p, const char* end, uint64_t& size)
{
    p = SkipSpace(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
    {
        negative = *p == '-';
        ++p;
    }
    // An unsigned reading takes no second sign and stops at the first byte that is no digit.
    uint64_t magnitude = 0;
    if (std::from_chars(p, end, magnitude).ec != std::errc())
        return false;
    if (magnitude <= VERSION_LIST_32_BIT_LIMIT)
    {
        const uint32_t low = static_cast<uint32_t>(magnitude);
        size = negative ? 0u - low : low;
        return true;
    }
    // Only the plain form carries more than 32 bits: no negative writing stands for it.
    if (negative || magnitude > VERSION_LIST_SIZE_LIMIT)
        return false;
    size = magnitude;
    return true;
}

// [begin, end) is one line without its LF.
bool ParseLine(const char* begin, const char* end, cVersionList& list)
{
    const char* p = begin;
    const std::string_view name = TakeToken(p, end);
    if (name.empty() || name.size() > MAX_NAME_BYTES)
        return false;
    const std::string_view version = TakeToken(p, end);
    if (version.empty() || version.size() > MAX_VERSION_BYTES)
        return false;
    uint64_t size = 0;
    if (!TakeSize(p, end, size))
        return false;
    cVersionEntry& entry = list.emplace_back();
    entry.name.assign(name.data(), name.size());
    entry.version.assign(version.data(), version.size());
    entry.size = size;
    return true;
}

void AppendCString(std::string& text, const std::string& field)
{
    // "%s" stops at the first NUL; so does the writer.
    text.append(field.c_str(), std::strlen(field.c_str()));
}
} // namespace

cVersionEntry* FindVersionEntry(cVersionList& list, const std::string& name)
{
    for (cVersionEntry& entry : list)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

const cVersionEntry* FindVersionEntry(const cVersionList& list, const std::string& name)
{
    for (const cVersionEntry& entry : list)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

void ParseVersionList(const char* begin, const char* end, cVersionList& list)
{
    if (begin == nullptr || end <= begin)
        return;
    const void* nul = std::memchr(begin, '\0', static_cast<size_t>(end - begin));
    if (nul != nullptr)
        end = static_cast<const char*>(nul);

    const char* cursor = begin;
    while (cursor < end)
    {
        const void* lf = std::memchr(cursor, '\n', static_cast<size_t>(end - cursor));
        const char* lineEnd = lf != nullptr ? static_cast<const char*>(lf) : end;
        ParseLine(cursor, lineEnd, list);
        if (lf == nullptr)
            break;
        cursor = lineEnd + 1;
    }
}

void ReadVersionListFile(const char* fileName, cVersionList& list)
{
    cStdFile file(std::fopen(fileName, "r"));
    if (!file)
        return;
    std::vector<char> text;
    if (std::fseek(file.get(), 0, SEEK_END) == 0)
    {
        const long length = std::ftell(file.get());
        if (length > 0 && std::fseek(file.get(), 0, SEEK_SET) == 0)
        {
            text.resize(static_cast<size_t>(length));
            text.resize(std::fread(text.data(), 1, text.size(), file.get()));
        }
    }
    file.reset();
    ParseVersionList(text.data(), text.data() + text.size(), list);
}

std::string FormatVersionList(const cVersionList& list)
{
    size_t length = 0;
    for (const cVersionEntry& entry : list)
        length += entry.name.size() + entry.version.size() + 14;
    std::string text;
    text.reserve(length);

    for (const cVersionEntry& entry : list)
    {
        AppendCString(text, entry.name);
        text += ' ';
        AppendCString(text, entry.version);
        text += ' ';
        // A size that fits 32 bits keeps "%d": 2^31 and more come out negative, as every
        // launcher reads them; a larger one has no such writing and is its plain decimal.
        char digits[24];
        std::to_chars_result converted{};
        if (entry.size > VERSION_LIST_32_BIT_LIMIT)
            converted = std::to_chars(digits, digits + sizeof(digits), entry.size);
        else
        {
            const int64_t signedSize = entry.size >= 0x80000000u
                                           ? static_cast<int64_t>(entry.size) - 0x100000000
                                           : static_cast<int64_t>(entry.size);
            converted = std::to_chars(digits, digits + sizeof(digits), signedSize);
        }
        text.append(digits, converted.ptr);
        text += '\n';
    }
    return text;
}

bool WriteVersionList(const char* fileName, const cVersionList& list)
{
    return WriteVersionListText(fileName, FormatVersionList(list));
}

bool WriteVersionListText(const char* fileName, const std::string& text)
{
    const std::string temporary = std::string(fileName) + INSTALL_LIST_REWRITE_SUFFIX;

    cStdFile file(std::fopen(temporary.c_str(), "wb"));
    if (!file)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // The data must be on the disk before the rename that makes it the list, or a power loss
    // could leave the new name on a cut file.
    written = FlushFileToDisk(file.get()) && written;
    written = CloseStdFile(file) && written;

    if (written && ReplaceFileWith(temporary.c_str(), fileName))
        return true;
    std::remove(temporary.c_str());
    return false;
}
