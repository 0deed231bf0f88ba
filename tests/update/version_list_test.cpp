// The version list text: what the reader makes of each kind of line, the writer's exact
// bytes, and the rewrite of the local file on disk.
#include "update/version_list.h"

#include "tests/update/scratch_directory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// Parses into a list that starts empty, so the result holds just what the parser appended. The
// text is copied by length, which lets the cases with embedded NULs reach the parser whole.
cVersionList Parse(const std::string& text)
{
    // An exact-size heap copy, so that the sanitizers see any read past the end.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    cVersionList list;
    ParseVersionList(copy.get(), copy.get() + text.size(), list);
    return list;
}

// One row of the table below. `what` also becomes part of the test's name, and `text` is a
// std::string so that a row can hold NUL bytes.
struct cParseCase
{
    const char* what;
    std::string text;
    cVersionList expected;
};

// Both sides of the two length limits: 255 and 32 bytes must be accepted, 256 and 33 must drop the
// line. They stand before PARSE_CASES because objects in one source file are initialized in order
// of definition, and the table copies them.
const std::string NAME_255(255, 'n');
const std::string NAME_256(256, 'n');
const std::string VERSION_32(32, 'v');
const std::string VERSION_33(33, 'v');

const std::vector<cParseCase> PARSE_CASES = {
    {"empty text", "", {}},
    {"one line", "a.txt 1 10\n", {{"a.txt", "1", 10}}},
    {"last line without LF", "a 1 10\nb 2 20", {{"a", "1", 10}, {"b", "2", 20}}},
    {"CR LF", "a 1 10\r\nb 2 20\r\n", {{"a", "1", 10}, {"b", "2", 20}}},
    {"size with k", "a 1 4096k\n", {{"a", "1", 4096}}},
    {"size alone", "a 1 4096\n", {{"a", "1", 4096}}},
    {"size with K", "a 1 4096K\n", {{"a", "1", 4096}}},
    {"trailing comment", "a 1 10 # shipped in 1.2\n", {{"a", "1", 10}}},
    {"fourth field", "a 1 10 extra\nb 2 20\n", {{"a", "1", 10}, {"b", "2", 20}}},
    {"letters after k", "a 1 10kB\n", {{"a", "1", 10}}},
    {"NUL ends the text", std::string("a 1 10\n\0b 2 20\n", 15), {{"a", "1", 10}}},
    {"NUL inside a line",
     std::string("a 1 1\0"
                 "0\n",
                 8),
     {{"a", "1", 1}}},
    {"byte-order mark",
     "\xEF\xBB\xBF"
     "a 1 10\n",
     {{"\xEF\xBB\xBF"
       "a",
       "1", 10}}},
    {"tabs, VT, FF, indent", " \ta\v1\f10\n", {{"a", "1", 10}}},
    {"lone CR is white space", "a 1 10\rb 2 20\n", {{"a", "1", 10}}},
    {"high bytes", "caf%e9/\xE9t\xE9 r\xE9v 5\n", {{"caf%e9/\xE9t\xE9", "r\xE9v", 5}}},
    {"plus sign", "a 1 +5\n", {{"a", "1", 5}}},
    {"minus one", "a 1 -1\n", {{"a", "1", 4294967295u}}},
    {"minus 2^31", "a 1 -2147483648\n", {{"a", "1", 2147483648u}}},
    {"minus 2^32-1", "a 1 -4294967295\n", {{"a", "1", 1}}},
    {"2^32-1", "a 1 4294967295\n", {{"a", "1", 4294967295u}}},
    {"leading zeros", "a 1 000000000000000042\n", {{"a", "1", 42}}},
    {"255-byte name", NAME_255 + " 1 1\n", {{NAME_255, "1", 1}}},
    {"32-byte version", "a " + VERSION_32 + " 1\n", {{"a", VERSION_32, 1}}},
    {"final LF starts no line", "a 1 1\n", {{"a", "1", 1}}},
    {"white space after the last line", "a 1 1\n  \t ", {{"a", "1", 1}}},
    // A line without all three fields of its own yields nothing and borrows nothing.
    {"blank line", "\n", {}},
    {"blank line before a line", "\na 1 10\n", {{"a", "1", 10}}},
    {"two fields", "a 1\nb 2 20\n", {{"b", "2", 20}}},
    {"two fields, then two fields", "a 1\n2 3\n", {}},
    {"one field", "a\n", {}},
    {"size not a number", "a 1 x10\nb 2 20\n", {{"b", "2", 20}}},
    {"sign without digits", "a 1 -\n", {}},
    {"sign then space", "a 1 - 5\n", {}},
    {"two signs", "a 1 +-5\nb 2 2\n", {{"b", "2", 2}}},
    {"cut after the version", "a 1 ", {}},
    {"256-byte name", NAME_256 + " 1 1\nb 2 2\n", {{"b", "2", 2}}},
    {"33-byte version", "a " + VERSION_33 + " 1\nb 2 2\n", {{"b", "2", 2}}},
    {"minus 2^32", "a 1 -4294967296\n", {}},
    {"twenty digits", "a 1 99999999999999999999\nb 2 2\n", {{"b", "2", 2}}},
    // Sizes that do not fit 32 bits: their plain decimal, and nothing else.
    {"2^32", "a 1 4294967296\n", {{"a", "1", 4294967296u}}},
    {"2^32 with k", "a 1 4294967296k\n", {{"a", "1", 4294967296u}}},
    {"plus 2^32", "a 1 +4294967296\n", {{"a", "1", 4294967296u}}},
    {"2^32 with zeros", "a 1 0004294967296\n", {{"a", "1", 4294967296u}}},
    {"2^63-1", "a 1 9223372036854775807\n", {{"a", "1", 9223372036854775807u}}},
    {"2^63", "a 1 9223372036854775808\nb 2 2\n", {{"b", "2", 2}}},
    {"2^64-1", "a 1 18446744073709551615\n", {}},
    {"minus 2^63-1", "a 1 -9223372036854775807\n", {}},
};

// Each size the writer meets, the exact text it gives, and what every reading of that text
// gives back: the first launchers' "%d" below 2^32, the plain decimal above.
TEST(VersionListSizes, WriteAndReadBackAtEachBoundary)
{
    struct cCase
    {
        uint64_t size;
        const char* written;
    };
    const cCase cases[] = {
        {2147483647u, "2147483647"},
        {2147483648u, "-2147483648"},
        {4294967295u, "-1"},
        {4294967296u, "4294967296"},
        {9223372036854775807u, "9223372036854775807"},
    };
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.written);
        const cVersionList list{{"big.pak", "1", c.size}};
        const std::string text = FormatVersionList(list);
        EXPECT_EQ(text, std::string("big.pak 1 ") + c.written + "\n");
        EXPECT_EQ(Parse(text), list);
    }
    // One past the largest size: the line gives no entry.
    EXPECT_EQ(Parse("big.pak 1 9223372036854775808\n"), cVersionList{});
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of cParseCase.
// PrintToString escapes control characters, which keeps a failing CR or NUL visible.
void PrintTo(const cParseCase& c, std::ostream* out)
{
    *out << c.what << ": " << ::testing::PrintToString(c.text);
}

// Empty, but TEST_P needs a fixture class that carries the parameter type.
class cParseTest : public ::testing::TestWithParam<cParseCase>
{
};

TEST_P(cParseTest, YieldsTheLinesEntries)
{
    EXPECT_EQ(Parse(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, cParseTest, ::testing::ValuesIn(PARSE_CASES),
                         [](const ::testing::TestParamInfo<cParseCase>& param)
                         {
                             std::string name;
                             // gtest allows only letters, digits and underscores here, so "CR LF"
                             // at index 3 becomes "CR_LF_3". The cast matters because isalnum is
                             // undefined for negative char values.
                             for (const char* p = param.param.what; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             // The index keeps names unique even when two descriptions become the
                             // same after the replacement.
                             return name + "_" + std::to_string(param.index);
                         });

// Entries already in the caller's list must stay, in front of the parsed ones.
TEST(ParseVersionList, AppendsWithoutClearing)
{
    cVersionList list = {{"old", "0", 7}};
    const std::string text = "a 1 10\n";
    ParseVersionList(text.data(), text.data() + text.size(), list);
    EXPECT_EQ(list, (cVersionList{{"old", "0", 7}, {"a", "1", 10}}));
}

// Cuts one text at several lengths; the bytes after the cut must not count. Length 6 leaves "a 1
// 12", so the size is 12 and not 1234. Length 8 ends right after the last digit, without an LF.
// Length 11 leaves only "b " of the second line, which yields no entry.
TEST(ParseVersionList, ReadsNothingAtOrPastTheEnd)
{
    struct cCase
    {
        size_t length;
        cVersionList expected;
    };
    const std::string text = "a 1 1234\nb 2 20\n";
    const std::vector<cCase> cases = {
        {0, {}},
        {6, {{"a", "1", 12}}},
        {8, {{"a", "1", 1234}}},
        {11, {{"a", "1", 1234}}},
        {text.size(), {{"a", "1", 1234}, {"b", "2", 20}}},
    };
    for (const cCase& c : cases)
        EXPECT_EQ(Parse(text.substr(0, c.length)), c.expected) << "length " << c.length;
}

// Sizes are written as signed 32-bit numbers, so those from 2^31 up come out negative: 2147483648
// as -2147483648 and 4294967295 as -1. The parser cases above take the same texts back to the same
// sizes, so nothing is lost in a round trip.
TEST(FormatVersionList, WritesPercentSSpacePercentDLines)
{
    struct cCase
    {
        cVersionList list;
        std::string text;
    };
    const std::vector<cCase> cases = {
        {{}, ""},
        {{{"a.txt", "1.0", 10}}, "a.txt 1.0 10\n"},
        {{{"a", "1", 0}, {"b/c%20d", "x", 4096}}, "a 1 0\nb/c%20d x 4096\n"},
        {{{"big", "1", 2147483647u}}, "big 1 2147483647\n"},
        {{{"big", "1", 2147483648u}}, "big 1 -2147483648\n"},
        {{{"big", "1", 4294967295u}}, "big 1 -1\n"},
    };
    for (const cCase& c : cases)
        EXPECT_EQ(FormatVersionList(c.list), c.text);
}

// Whatever spelling was read, the output has one form: suffix, CR and comment are gone. The third
// line is read as 4294967295 and written as -1 again.
TEST(FormatVersionList, NeverWritesKOrCr)
{
    const cVersionList list = Parse("a 1 10k\r\nb 2 4096K\r\nc 3 -1k # note\r\n");
    EXPECT_EQ(FormatVersionList(list), "a 1 10\nb 2 4096\nc 3 -1\n");
}

using cWriteVersionListTest = cScratchDirectoryTest;

TEST_F(cWriteVersionListTest, RoundTripsThroughTheFile)
{
    const std::vector<cVersionList> lists = {
        {},
        {{"Launcher.exe", "7", 123456}},
        {{"a", "1", 0}, {"a", "2", 1}, {"dir/sub/f%20g%e9.dat", "2024-01-01", 2147483648u}},
        {{NAME_255, VERSION_32, 4294967295u},
         {"\xEF\xBB\xBF"
          "x",
          "\xE9", 1023}},
        {{"game/a.pak", "1", 21474836480u}, {"b", "2", 9223372036854775807u}},
    };
    for (const cVersionList& list : lists)
    {
        EXPECT_TRUE(WriteVersionList("version_list.txt", list));
        const std::string bytes = ReadFileBytes("version_list.txt");
        EXPECT_EQ(bytes, FormatVersionList(list));
        EXPECT_EQ(Parse(bytes), list);
        EXPECT_EQ(ListDirectory("."), std::vector<std::string>{"version_list.txt"});
    }
}

TEST_F(cWriteVersionListTest, EmptyListIsAZeroByteFile)
{
    WriteFileBytes("version_list.txt", "old 1 1\n");
    WriteVersionList("version_list.txt", {});
    // Checked apart from the contents, to show that the empty list leaves a file behind and does
    // not delete it.
    EXPECT_TRUE(IsRegularFile("version_list.txt"));
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "");
}

// The new text has 6 bytes and the old one 24, so a write over the old bytes without truncation
// would leave three old lines behind.
TEST_F(cWriteVersionListTest, ReplacesALongerFileWhole)
{
    WriteFileBytes("version_list.txt", "a 1 1\nb 1 1\nc 1 1\nd 1 1\n");
    WriteVersionList("version_list.txt", {{"z", "9", 9}});
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "z 9 9\n");
}

// A leftover from an interrupted write must be neither appended to nor left lying around.
TEST_F(cWriteVersionListTest, ReplacesAStaleTemporaryFile)
{
    WriteFileBytes("version_list.txt", "a 1 1\n");
    WriteFileBytes("version_list.txt.new", "half a li");
    WriteVersionList("version_list.txt", {{"b", "2", 2}});
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "b 2 2\n");
    EXPECT_EQ(ListDirectory("."), std::vector<std::string>{"version_list.txt"});
}

TEST_F(cWriteVersionListTest, FailureKeepsTheOldList)
{
    // The temporary name is taken by a directory: nothing can be written beside the list.
    WriteFileBytes("version_list.txt", "a 1 1\n");
    ASSERT_TRUE(std::filesystem::create_directory("version_list.txt.new"));
    EXPECT_FALSE(WriteVersionList("version_list.txt", {{"b", "2", 2}}));
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "a 1 1\n");
    // Cleaning up after the failure must not take away a directory that the call did not make.
    EXPECT_TRUE(IsDirectory("version_list.txt.new"));
}

TEST_F(cWriteVersionListTest, FailureToReplaceRemovesTheTemporaryFile)
{
    // The list's own name is a directory, which no file can replace.
    ASSERT_TRUE(std::filesystem::create_directory("version_list.txt"));
    // Keeps the directory from being empty, since a plain remove could delete an empty one and
    // clear the way for the new file.
    WriteFileBytes("version_list.txt/keep", "x");
    EXPECT_FALSE(WriteVersionList("version_list.txt", {{"b", "2", 2}}));
    EXPECT_TRUE(IsDirectory("version_list.txt"));
    EXPECT_EQ(ReadFileBytes("version_list.txt/keep"), "x");
    // "version_list.txt.new" must be gone although the replacement failed.
    EXPECT_EQ(ListDirectory("."), std::vector<std::string>{"version_list.txt"});
}

// The missing parent must not be created either, hence the check that the scratch directory is
// still empty.
TEST_F(cWriteVersionListTest, UnwritableDirectoryWritesNothing)
{
    EXPECT_FALSE(WriteVersionList("no_such_directory/version_list.txt", {{"b", "2", 2}}));
    EXPECT_TRUE(ListDirectory(".").empty());
}
} // namespace

using cReadVersionListFileTest = cScratchDirectoryTest;

// A missing file and an empty one must both leave the list as it was; otherwise entries are
// appended after "kept". The last case has no final LF, so its last size ends at the end of the
// file.
TEST_F(cReadVersionListFileTest, AppendsTheWholeFileOrLeavesTheListAlone)
{
    struct cCase
    {
        const char* bytes; // nullptr: no file
        cVersionList expected;
    };
    const cCase cases[] = {
        {nullptr, {{"kept", "0", 1}}},
        {"", {{"kept", "0", 1}}},
        {"a 1 10\r\nb 2 20\r\n", {{"kept", "0", 1}, {"a", "1", 10}, {"b", "2", 20}}},
        {"a 1 10\nno-final-lf 3 30", {{"kept", "0", 1}, {"a", "1", 10}, {"no-final-lf", "3", 30}}},
    };
    for (const cCase& c : cases)
    {
        // Clears the file of the case before, so that the nullptr case would find none wherever it
        // stood in the table. Failing because there is no file is fine.
        std::remove("version_list.txt");
        if (c.bytes != nullptr)
            WriteFileBytes("version_list.txt", c.bytes);
        cVersionList list = {{"kept", "0", 1}};
        ReadVersionListFile("version_list.txt", list);
        EXPECT_EQ(list, c.expected) << (c.bytes != nullptr ? c.bytes : "<no file>");
    }
}
