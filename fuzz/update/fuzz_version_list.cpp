// Fuzz entry point of the version list reader. Besides finding crashes and reads outside the
// text, it checks what must hold for any text:
// - every entry holds a name of 1 to 255 and a version of 1 to 32 bytes without white space;
// - the lines are read independently: parsing line by line gives the same list;
// - an entry is what sscanf("%255s %32s %u") makes of its line ("%llu" for a size past
//   32 bits, which is written and read as its plain decimal);
// - CR LF line ends give the same list as LF;
// - writing the list and reading it back gives the same list.
#include "fuzz/fuzz_require.h"
#include "update/version_list.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool HoldsNoSpace(const std::string& text)
{
    for (char c : text)
        if (IsCSpace(c) || c == '\0')
            return false;
    return true;
}

bool Equal(const cVersionList& a, const cVersionList& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].version != b[i].version || a[i].size != b[i].size)
            return false;
    return true;
}

cVersionList Parse(const std::string& text)
{
    cVersionList list;
    ParseVersionList(text.data(), text.data() + text.size(), list);
    return list;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    cVersionList list;
    ParseVersionList(begin, begin + size, list);

    for (const cVersionEntry& entry : list)
    {
        Require(!entry.name.empty() && entry.name.size() <= 255, "name length");
        Require(!entry.version.empty() && entry.version.size() <= 32, "version length");
        Require(HoldsNoSpace(entry.name) && HoldsNoSpace(entry.version), "tokens");
    }

    // The text as the reader sees it: up to the first NUL.
    const void* nul = std::memchr(begin, '\0', size);
    const std::string text(begin, nul ? static_cast<const char*>(nul) : begin + size);

    cVersionList byLine;
    std::string crlf;
    size_t start = 0;
    while (start < text.size())
    {
        size_t stop = text.find('\n', start);
        const bool last = stop == std::string::npos;
        if (last)
            stop = text.size();
        const std::string line = text.substr(start, stop - start);
        const cVersionList one = Parse(line);
        Require(one.size() <= 1, "one entry a line");
        if (one.size() == 1)
        {
            char name[256];
            char version[33];
            // A size that fits 32 bits reads as %u reads it; a larger one as its plain
            // decimal, which %llu reads (it is never negative and at most 2^63 - 1).
            const bool wide = one[0].size > VERSION_LIST_32_BIT_LIMIT;
            unsigned scanned = 0;
            unsigned long long scannedWide = 0;
            const int fields =
                wide ? std::sscanf(line.c_str(), "%255s %32s %llu", name, version, &scannedWide)
                     : std::sscanf(line.c_str(), "%255s %32s %u", name, version, &scanned);
            Require(fields == 3, "scanf reads the line");
            Require(one[0].name == name && one[0].version == version &&
                        one[0].size == (wide ? scannedWide : scanned),
                    "entry as scanf reads it");
            Require(one[0].size <= VERSION_LIST_SIZE_LIMIT, "size within 63 bits");
        }
        byLine.insert(byLine.end(), one.begin(), one.end());
        crlf += line;
        if (!last)
            crlf += "\r\n";
        start = stop + 1;
    }
    Require(Equal(byLine, list), "lines read independently");
    Require(Equal(Parse(crlf), list), "CR LF reads as LF");
    Require(Equal(Parse(FormatVersionList(list)), list), "write then read");
    return 0;
}
