// Listed names: the encoder against the launcher's own decoder and name check. Every name
// the tool writes must decode back to its path and pass the check; every path it refuses
// comes with a reason that names the fault.
#include "tests/tools/tool_scratch.h"
#include "tools/listed_name.h"
#include "update/listed_names.h"
#include "update/version_list.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace
{

std::vector<std::u32string> Components(const std::u32string& path)
{
    std::vector<std::u32string> parts(1);
    for (char32_t c : path)
        if (c == U'/')
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

// The local path the launcher must end up with: each code point as the byte of the same
// value (every accepted character is below 0x100).
std::string LocalBytes(const std::u32string& path)
{
    std::string bytes;
    for (char32_t c : path)
        bytes += char(static_cast<unsigned char>(c));
    return bytes;
}

// The launcher's view of a listed name: decoded to the expected path, passing its check,
// and read back unchanged from a version list line.
void ExpectLauncherReadsBack(const std::string& listed, const std::u32string& path)
{
    EXPECT_EQ(DecodeFileName(listed), LocalBytes(path)) << listed;
    EXPECT_EQ(FindNameFault(listed), 0) << listed;
    const std::string text =
        FormatVersionList({{listed, "0123456789abcdef0123456789abcdef", 4096}});
    cVersionList read;
    ParseVersionList(text.data(), text.data() + text.size(), read);
    ASSERT_EQ(read.size(), 1u) << listed;
    EXPECT_EQ(read[0].name, listed);
}

std::string Repeat(const std::string& text, size_t count)
{
    std::string out;
    while (count-- > 0)
        out += text;
    return out;
}

struct cAccepted
{
    std::u32string path;
    std::string listed;
};

const cAccepted ACCEPTED[] = {
    {U"Varnobee.exe", "Varnobee.exe"},
    {U"Launcher.exe", "Launcher.exe"},
    {U"data/maps/level1/terrain.bin", "data/maps/level1/terrain.bin"},
    {U"data/my file.pak", "data/my%20file.pak"},
    {U"a b/c d/e f", "a%20b/c%20d/e%20f"},
    {U"Wow!.txt", "Wow%21.txt"},
    {U"sonidos/se\u00f1al.ogg", "sonidos/se%f1al.ogg"},
    {U"\u00e1\u00e9\u00ed\u00f3\u00fa.txt", "%e1%e9%ed%f3%fa.txt"},
    {U"x-y_z~1.(2)+,;=@$&'.bin", "x-y_z~1.(2)+,;=@$&'.bin"},
    {U".hidden/.config", ".hidden/.config"},
    {U"COM10.txt", "COM10.txt"},
    {U"console.log", "console.log"},
    // The longest path: with the launcher's longest side suffix it reaches the limit exactly.
    {std::u32string(LongestListedPath(), U'a'), std::string(LongestListedPath(), 'a')},
    // 255 bytes exactly, 84 of the letters written as three-byte tokens.
    {U"d/" + std::u32string(84, U'\u00f1') + U"z", "d/" + Repeat("%f1", 84) + "z"},
};

TEST(ListedName, AcceptedPathsAndTheirNames)
{
    for (const cAccepted& row : ACCEPTED)
    {
        std::string listed, problem;
        ASSERT_TRUE(EncodeFileName(Components(row.path), listed, problem))
            << row.listed << ": " << problem;
        EXPECT_EQ(listed, row.listed);
        ExpectLauncherReadsBack(listed, row.path);
    }
}

struct cRefused
{
    std::u32string path;
    const char* reason; // a part of the message
};

const cRefused REFUSED[] = {
    {U"100%.txt", "\"%\" has no token"},
    {U"a%20b.txt", "\"%\" has no token"},
    {U"what?.txt", "would end the path"},
    {U"notes#1.txt", "would end the path"},
    {U"back\\slash.txt", "separates directories on Windows"},
    {U"c:x", "drive"},
    {U"file.txt:stream", "alternate data stream"},
    {U"tab\there", "control character"},
    {U"line\nbreak", "control character"},
    {U"star*.txt", "not allowed in Windows"},
    {U"pipe|.txt", "not allowed in Windows"},
    {U"quote\".txt", "not allowed in Windows"},
    {U"brace{1}.txt", "must be escaped in a request line"},
    {U"caret^.txt", "must be escaped in a request line"},
    {U"\u00d1and\u00fa.txt", "U+00D1 has no token"},
    {U"m\u00fcnchen.txt", "U+00FC has no token"},
    {U"\u65e5\u672c.txt", "U+65E5 has no token"},
    {U"e\u0301.txt", "U+0301 has no token"},
    {U"dots./x", "drops a dot or space"},
    {U"space ", "drops a dot or space"},
    {U"CON", "reserves this name"},
    {U"data/nul.txt", "reserves this name"},
    {U"com1.dat", "reserves this name"},
    {U"LPT9", "reserves this name"},
    {U"com0.txt", "reserves this name"},
    {U"conout$", "reserves this name"},
    {U"a/../b", "not file names"},
    {U"./b", "drops a dot or space"},
    {std::u32string(LongestListedPath() + 1, U'a'), "characters; with the installation directory"},
    {std::u32string(256, U'a'), "256 bytes long; the launcher reads at most 255"},
    {U"d/" + std::u32string(85, U' ') + U"z", "258 bytes long"},
};

TEST(ListedName, RefusedPathsSayWhy)
{
    for (const cRefused& row : REFUSED)
    {
        std::string listed = "unchanged", problem;
        EXPECT_FALSE(EncodeFileName(Components(row.path), listed, problem)) << row.reason;
        EXPECT_NE(problem.find(row.reason), std::string::npos) << "message: " << problem;
        EXPECT_EQ(listed, "unchanged");
    }
}

// Every code point below U+0300 but "/", alone and between letters: either refused, or written as
// a name that the launcher decodes back to exactly this path and accepts.
TEST(ListedName, EveryNameWrittenDecodesBack)
{
    size_t written = 0;
    for (char32_t c = 1; c < 0x300; ++c)
    {
        if (c == U'/')
            continue; // the separator, not a character of a name
        for (const std::u32string& path : {std::u32string(1, c), U"a" + std::u32string(1, c) + U"b",
                                           U"dir" + std::u32string(1, c) + U"x/f"})
        {
            std::string listed, problem;
            if (!EncodeFileName(Components(path), listed, problem))
            {
                EXPECT_FALSE(problem.empty());
                continue;
            }
            ++written;
            ExpectLauncherReadsBack(listed, path);
            EXPECT_EQ(listed.find_first_of(" \t\r\n\\:?#\"<>|*"), std::string::npos) << listed;
        }
    }
    // 84 characters are written: letters, digits, 14 plain punctuation marks, the space, "!"
    // and the six accented letters; in each of the three forms but for "." and " " alone.
    EXPECT_EQ(written, 3u * 84 - 2);
}

TEST(ListedName, PathsOfTheFileSystemBecomeCodePoints)
{
    std::vector<std::u32string> parts;
    std::string problem;
    ASSERT_TRUE(PathCodePoints(fs::u8path("sonidos/se\xc3\xb1"
                                          "al.ogg"),
                               parts, problem))
        << problem;
    EXPECT_EQ(parts, (std::vector<std::u32string>{U"sonidos", U"se\u00f1al.ogg"}));
#ifndef _WIN32
    // A Linux name that is not UTF-8 (here ISO 8859-1) has no character to list it by.
    EXPECT_FALSE(PathCodePoints(fs::path("se\xf1"
                                         "al.ogg"),
                                parts, problem));
    EXPECT_NE(problem.find("not valid UTF-8"), std::string::npos);
#endif
}

TEST(ListedName, ServedPathIsWhatTheServerDecodesTheRequestTo)
{
    const fs::path root = fs::path("www") / "WIN";
    EXPECT_EQ(ServedPath(root, "data/my%20file%21.pak"), root / BytesPath("data/my file!.pak"));
    EXPECT_EQ(ServedPath(root, "sonidos/se%f1al.ogg"), root / BytesPath("sonidos/se\xf1"
                                                                        "al.ogg"));
    EXPECT_EQ(ServedPath(root, "Launcher.exe"), root / "Launcher.exe");
}

} // namespace
