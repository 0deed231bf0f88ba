// make-version-list run on real build folders: what it lists, what it serves, what it
// refuses and why, and how tags carry over from one release to the next.
#include "tests/tools/tool_scratch.h"
#include "tools/make_version_list.h"
#include "net/block_map.h"
#include "net/block_map_builder.h"
#include "net/sha256.h"
#include "update/release_record.h"
#include "update/version_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace
{

std::string Tag(const std::string& content)
{
    cSha256 hash;
    hash.Add(content.data(), content.size());
    std::array<uint8_t, 32> digest{};
    EXPECT_TRUE(hash.Finish(digest));
    return HexText(digest.data(), digest.size()).substr(0, 32);
}

std::string Content(size_t size, char seed)
{
    std::string text(size, seed);
    for (size_t i = 0; i < size; ++i)
        text[i] = char(seed + char(i % 37));
    return text;
}

cVersionList ReadList(const fs::path& file)
{
    const std::string text = ReadWholeFile(file);
    cVersionList list;
    ParseVersionList(text.data(), text.data() + text.size(), list);
    return list;
}

class MakeVersionList : public ::testing::Test
{
protected:
    cToolScratch m_scratch;
    fs::path Build() const { return m_scratch.Path("build"); }
    fs::path Out(const char* name = "out") const { return m_scratch.Path(name); }
    void Put(const std::string& utf8, const std::string& content) const
    {
        m_scratch.Write("build/" + utf8, content);
    }
};

// A build with nested folders and every kind of encoded character: listed in name order with
// content tags and sizes, and served under the names a server decodes the requests to.
TEST_F(MakeVersionList, ListsAndServesANestedBuild)
{
    struct cFile
    {
        const char* path;   // UTF-8, in the build folder
        const char* listed; // in the version list
        const char* served; // bytes below WIN/ on a Linux server
        std::string content;
    };
    const cFile files[] = {
        {"Varnobee.exe", "Varnobee.exe", "Varnobee.exe", Content(5000, 'a')},
        {"Launcher.exe", "Launcher.exe", "Launcher.exe", Content(3000, 'b')},
        {"data/maps/level 1.map", "data/maps/level%201.map", "data/maps/level 1.map",
         Content(2048, 'c')},
        {"sonidos/se\xc3\xb1"
         "al.ogg",
         "sonidos/se%f1al.ogg",
         "sonidos/se\xf1"
         "al.ogg",
         Content(1500, 'd')},
        {"\xc3\xa1\xc3\xa9\xc3\xad\xc3\xb3\xc3\xba/Wow!.txt", "%e1%e9%ed%f3%fa/Wow%21.txt",
         "\xe1\xe9\xed\xf3\xfa/Wow!.txt", Content(1024, 'e')},
        {"data/version_list.txt", "data/version_list.txt", "data/version_list.txt",
         Content(4000, 'f')},
    };
    for (const cFile& f : files)
        Put(f.path, f.content);

    const cRun run = RunTool({Build(), Out()});
    ASSERT_EQ(run.code, TOOL_OK) << run.err;
    EXPECT_NE(run.out.find("6 files, 16572 bytes"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("carries Launcher.exe"), std::string::npos) << run.out;

    cVersionList expected;
    for (const cFile& f : files)
    {
        expected.push_back({f.listed, Tag(f.content), uint32_t(f.content.size())});
        EXPECT_EQ(ReadWholeFile(Out() / "WIN" / BytesPath(f.served)), f.content) << f.listed;
    }
    std::sort(expected.begin(), expected.end(),
              [](const cVersionEntry& a, const cVersionEntry& b) { return a.name < b.name; });
    EXPECT_EQ(ReadWholeFile(Out() / "WIN" / "version_list.txt"), FormatVersionList(expected));
}

// Builds the launcher could not deliver: refused as a whole, each fault named with its file,
// and nothing written.
TEST_F(MakeVersionList, RefusesWhatTheLauncherCannotDeliver)
{
    struct cCase
    {
        std::string path;
        size_t size;
        const char* message;
    };
    const cCase cases[] = {
        {"100%.txt", 2000, "refused: \"100%.txt\": \"%\" has no token"},
        {"empty.dat", 0,
         "refused: \"empty.dat\": 0 bytes; the launcher never counts a download of 0 bytes"},
        {"version_list.txt", 2000,
         "refused: \"version_list.txt\": the launcher keeps a file of its own under the name "
         "\"version_list.txt\""},
        {"Launcher.exe.tmp", 2000, "refused: \"Launcher.exe.tmp\": the launcher keeps a file"},
        {"launcher.exe", 2000,
         "refused: \"launcher.exe\": the launcher keeps a file of its own "
         "under the name \"Launcher.exe\""},
        {"Varnobee.exe.part", 2000,
         "refused: \"Varnobee.exe\" and \"Varnobee.exe.part\": the launcher keeps a file of its "
         "own under the name \"Varnobee.exe.part\""},
        {"varnobee.EXE.PART/readme.txt", 2000, "under the name \"Varnobee.exe.part\""},
        {"d/" + std::string(120, 'x') + "/" + std::string(80, 'y') + ".dat", 2000,
         "characters; with the installation directory in front"},
        {"m\xc3\xbcsica/a.ogg", 2000,
         "refused: \"m\xc3\xbcsica/a.ogg\": character U+00FC has no token"},
        {"names/" + std::string(120, 'a') + "/" + std::string(130, 'b') + ".dat", 2000,
         "is 261 bytes long; the launcher reads at most 255"},
    };
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.path);
        cToolScratch scratch;
        scratch.Write("build/Varnobee.exe", Content(2000, 'v'));
        scratch.Write("build/" + c.path, Content(c.size, 'x'));
        const cRun run = RunTool({scratch.Path("build"), scratch.Path("out")});
        EXPECT_EQ(run.code, TOOL_REFUSED);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing written; 1 file needs a change"), std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(scratch.Path("out"))) << "the refused build left files behind";
    }
}

// Wine's short names of "datafilelong.pak" and "version_list.txt", and Windows' form: on an
// installation's volume each would open the file it stands for. The short-name form is
// written first, so that a volume that keeps such names makes it a file of its own.
TEST_F(MakeVersionList, RefusesShortNamesOfListedAndOwnFiles)
{
    const std::vector<std::vector<std::string>> cases = {
        {"DATA~BQU.PAK", "datafilelong.pak"},
        {"maps/DATAFI~1.PAK", "maps/datafilelong.pak"},
        {"VERS~1FX.TXT"},
    };
    for (const std::vector<std::string>& files : cases)
    {
        SCOPED_TRACE(files[0]);
        cToolScratch scratch;
        for (const std::string& file : files)
            scratch.Write("build/" + file, Content(2000, 'x'));
        const cRun run = RunTool({scratch.Path("build"), scratch.Path("out")});
        EXPECT_EQ(run.code, TOOL_REFUSED);
        EXPECT_NE(run.err.find("short (8.3) name that Windows or Wine could give"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(scratch.Path("out"))) << "the refused build left files behind";
    }
}

TEST_F(MakeVersionList, RefusesNamesThatDifferOnlyInCase)
{
    Put("Data/a.pak", Content(2000, 'a'));
    if (fs::exists(Build() / "data"))
        GTEST_SKIP() << "this file system folds letter case, so such a build cannot exist here";
    Put("data/b.pak", Content(2000, 'b'));
    const cRun run = RunTool({Build(), Out()});
    EXPECT_EQ(run.code, TOOL_REFUSED);
    EXPECT_NE(run.err.find("differ only in letter case"), std::string::npos) << run.err;
}

// Sizes at the boundaries of the list's two forms: up to 4 GiB - 1 "%d" of the 32 bits (2 GiB
// and more negative), from 4 GiB on the plain decimal, which the summary names. The files are
// sparse and served by hard links (--link), so they cost no disk space.
TEST_F(MakeVersionList, ListsFilesOfAnySize)
{
    Put("Varnobee.exe", Content(2000, 'v'));
    const struct
    {
        const char* name;
        uint64_t size;
        const char* written;
    } cases[] = {
        {"big/a.bik", 2147483647u, " 2147483647\n"},
        {"big/b.bik", 2147483648u, " -2147483648\n"},
        {"big/c.bik", 4294967296u, " 4294967296\n"},
    };
    for (const auto& c : cases)
    {
        Put(c.name, "");
        fs::resize_file(m_scratch.Path(std::string("build/") + c.name), c.size);
    }
    const cRun run = RunTool({"--link", Build(), Out()});
    ASSERT_EQ(run.code, TOOL_OK) << run.err;
    const std::string list = ReadWholeFile(Out() / "WIN" / "version_list.txt");
    const cVersionList read = ReadList(Out() / "WIN" / "version_list.txt");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const cVersionEntry* entry = FindVersionEntry(read, c.name);
        ASSERT_NE(entry, nullptr) << list;
        EXPECT_EQ(entry->size, c.size);
        EXPECT_NE(list.find(std::string(c.name) + " " + entry->version + c.written),
                  std::string::npos)
            << list;
    }
    EXPECT_EQ(ReadWholeFile(Out() / "BLOCKMAP" / "big" / "b.bik").substr(0, 8), "VRNBMAP2");
    EXPECT_EQ(ReadWholeFile(Out() / "BLOCKMAP" / "big" / "c.bik").substr(0, 8), "VRNBMAP3");
    EXPECT_NE(run.out.find("1 file of 4 GiB or more (big/c.bik): a launcher older than the first "
                           "that reads such sizes skips its line; it replaces itself first, so "
                           "this release must bring the new launcher"),
              std::string::npos)
        << run.out;
}

// An empty folder is not delivered (only folders of listed files are created), and an empty
// build gives an empty list, which the launcher reads as "nothing to do".
TEST_F(MakeVersionList, EmptyFoldersAndAnEmptyBuild)
{
    fs::create_directories(Build() / "saves" / "slot1");
    cRun run = RunTool({Build(), Out("empty-out")});
    ASSERT_EQ(run.code, TOOL_OK) << run.err;
    EXPECT_EQ(ReadWholeFile(Out("empty-out") / "WIN" / "version_list.txt"), "");
    EXPECT_NE(run.err.find("warning: empty folder \"saves/slot1\" is not delivered"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("no Varnobee.exe"), std::string::npos) << run.err;

    Put("Varnobee.exe", Content(2000, 'v'));
    run = RunTool({Build(), Out()});
    ASSERT_EQ(run.code, TOOL_OK) << run.err;
    EXPECT_EQ(ReadList(Out() / "WIN" / "version_list.txt").size(), 1u);
    EXPECT_FALSE(fs::exists(Out() / "WIN" / "saves"));
}

// Small files need no warning: the launcher fetches them whatever their size.
TEST_F(MakeVersionList, SmallFilesAreOrdinary)
{
    Put("Varnobee.exe", Content(2000, 'v'));
    Put("notes.txt", Content(100, 'n'));
    const cRun run = RunTool({Build(), Out()});
    ASSERT_EQ(run.code, TOOL_OK) << run.err;
    EXPECT_EQ(run.err.find("notes.txt"), std::string::npos) << run.err;
    EXPECT_EQ(ReadList(Out() / "WIN" / "version_list.txt").size(), 2u);
}

// Tags are content hashes: the same build gives the same list byte for byte, and a change
// of content changes that file's tag and no other.
TEST_F(MakeVersionList, TagsFollowContentAlone)
{
    Put("Varnobee.exe", Content(5000, 'v'));
    Put("data/a.pak", Content(3000, 'a'));
    Put("data/b.pak", Content(3000, 'b'));
    ASSERT_EQ(RunTool({Build(), Out("one")}).code, TOOL_OK);
    ASSERT_EQ(RunTool({Build(), Out("two")}).code, TOOL_OK);
    const std::string first = ReadWholeFile(Out("one") / "WIN" / "version_list.txt");
    EXPECT_EQ(ReadWholeFile(Out("two") / "WIN" / "version_list.txt"), first);

    std::string changed = Content(3000, 'a');
    changed[1500] ^= 1;
    Put("data/a.pak", changed);
    ASSERT_EQ(RunTool({Build(), Out("three")}).code, TOOL_OK);
    const cVersionList before = ReadList(Out("one") / "WIN" / "version_list.txt");
    const cVersionList after = ReadList(Out("three") / "WIN" / "version_list.txt");
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].size, before[i].size);
        EXPECT_EQ(after[i].version != before[i].version, after[i].name == "data/a.pak")
            << after[i].name;
    }
}

// --previous: the earlier release's tags (here set by hand) stay for every file whose bytes
// equal what the earlier tree serves; changed, new and no-longer-served files get hashes.
TEST_F(MakeVersionList, KeepsEarlierTagsForUnchangedFiles)
{
    Put("Varnobee.exe", Content(5000, 'v'));
    Put("data/a b.pak", Content(3000, 'a'));
    Put("data/c.pak", Content(3000, 'c'));
    Put("data/gone.pak", Content(3000, 'g'));
    ASSERT_EQ(RunTool({Build(), Out("r1")}).code, TOOL_OK);
    // The earlier release was tagged by hand; one file of it is no longer on the server.
    m_scratch.Write("r1/WIN/version_list.txt",
                    "Varnobee.exe 1.0 5000\ndata/a%20b.pak 1.0 3000\ndata/c.pak 1.0 3000\n"
                    "data/gone.pak 1.0 3000\n");
    fs::remove(Out("r1") / "WIN" / "data" / "gone.pak");

    Put("data/c.pak", Content(3000, 'C'));
    Put("data/new.pak", Content(3000, 'n'));
    const cRun run = RunTool({"--previous", Out("r1"), Build(), Out("r2")});
    ASSERT_EQ(run.code, TOOL_OK) << run.err;
    // gone.pak was listed, but the earlier tree no longer serves it: its bytes cannot be the same.
    EXPECT_NE(run.out.find("2 files unchanged, 2 changed: data/c.pak, data/gone.pak, 1 new: "
                           "data/new.pak\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("2 unchanged files keep their hand-set tag from the earlier list"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("fetches 3 files, 9000 bytes"), std::string::npos) << run.out;
    const cVersionList expected = {
        {"Varnobee.exe", "1.0", 5000},
        {"data/a%20b.pak", "1.0", 3000},
        {"data/c.pak", Tag(Content(3000, 'C')), 3000},
        {"data/gone.pak", Tag(Content(3000, 'g')), 3000},
        {"data/new.pak", Tag(Content(3000, 'n')), 3000},
    };
    EXPECT_EQ(ReadWholeFile(Out("r2") / "WIN" / "version_list.txt"), FormatVersionList(expected));
}

// The publisher's usual slips, each named by a warning or a refusal; a refused run writes
// nothing. The accented names of the published tree would otherwise be refused as "not valid
// UTF-8" (they are served as raw bytes) and its folders warned about as empty.
TEST_F(MakeVersionList, NamesThePublishersSlips)
{
    struct cCase
    {
        const char* what;
        bool withLauncher;
        std::vector<std::string> arguments; // "BUILD", "OUT", "PUBLISHED" and "SCRATCH/" stand in
        int code;
        std::vector<const char*> said;    // in the output or the errors
        std::vector<const char*> notSaid; // in neither
    };
    const char* const NO_LAUNCHER = "warning: the build has no Launcher.exe at its top";
    const cCase cases[] = {
        {"no launcher", false, {"BUILD", "OUT"}, TOOL_OK, {NO_LAUNCHER, "2 files, 4000 bytes"}, {}},
        {"launcher", true, {"BUILD", "OUT"}, TOOL_OK, {"3 files, 7000 bytes"}, {NO_LAUNCHER}},
        {"published tree",
         true,
         {"PUBLISHED", "OUT"},
         TOOL_USAGE,
         {"looks like a published tree (it holds WIN/version_list.txt)"},
         {"UTF-8", "empty folder"}},
        {"its WIN folder",
         true,
         {"PUBLISHED/WIN", "OUT"},
         TOOL_REFUSED,
         {"refused: \"version_list.txt\": the launcher keeps a file of its own"},
         {}},
        {"installer list without launcher",
         false,
         {"--installer-list", "SCRATCH/ship/version_list.txt", "BUILD", "OUT"},
         TOOL_REFUSED,
         {"--installer-list records the launcher, but there is no Launcher.exe at the top"},
         {}},
        {"installer list in the build",
         true,
         {"--installer-list=BUILD/version_list.txt", "BUILD", "OUT"},
         TOOL_USAGE,
         {"must lie outside"},
         {}},
        {"installer list in the web root",
         true,
         {"--installer-list", "OUT/version_list.txt", "BUILD", "OUT"},
         TOOL_USAGE,
         {"must lie outside"},
         {}},
        {"installer list without a name",
         true,
         {"BUILD", "OUT", "--installer-list"},
         TOOL_USAGE,
         {"--installer-list needs a file name"},
         {}},
    };
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        cToolScratch scratch;
        scratch.Write("build/Varnobee.exe", Content(2000, 'v'));
        scratch.Write("build/datos/se\xc3\xb1"
                      "al.ogg",
                      Content(2000, 's'));
        if (c.withLauncher)
            scratch.Write("build/Launcher.exe", Content(3000, 'l'));
        ASSERT_EQ(RunTool({scratch.Path("build"), scratch.Path("published")}).code, TOOL_OK);
        std::vector<fs::path> arguments;
        for (std::string a : c.arguments)
        {
            for (const auto& [stand, folder] : {std::pair{"BUILD", "build"},
                                                {"OUT", "out"},
                                                {"PUBLISHED", "published"},
                                                {"SCRATCH/", ""}})
                if (const size_t at = a.find(stand); at != std::string::npos)
                    a = a.substr(0, at) + scratch.Path(folder).string() +
                        a.substr(at + std::string(stand).size());
            arguments.emplace_back(a);
        }
        const cRun run = RunTool(arguments);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        for (const char* text : c.said)
            EXPECT_NE((run.out + run.err).find(text), std::string::npos) << run.out << run.err;
        for (const char* text : c.notSaid)
            EXPECT_EQ((run.out + run.err).find(text), std::string::npos) << run.out << run.err;
        if (c.code != TOOL_OK)
        {
            EXPECT_FALSE(fs::exists(scratch.Path("out"))) << "a refused run left files behind";
            EXPECT_FALSE(fs::exists(scratch.Path("ship")));
        }
    }
}

// The installer's list is the served list's launcher line alone, so that a first start finds
// the shipped launcher up to date.
TEST_F(MakeVersionList, WritesTheInstallersList)
{
    Put("Varnobee.exe", Content(5000, 'v'));
    Put("Launcher.exe", Content(3000, 'l'));
    const fs::path ship = m_scratch.Path("installer/files/version_list.txt");
    const cRun run = RunTool({"--installer-list", ship, Build(), Out()});
    ASSERT_EQ(run.code, TOOL_OK) << run.err;
    const std::string line = "Launcher.exe " + Tag(Content(3000, 'l')) + " 3000\n";
    EXPECT_EQ(ReadWholeFile(ship), line);
    EXPECT_NE(ReadWholeFile(Out() / "WIN" / "version_list.txt").find(line), std::string::npos);
    EXPECT_NE(run.out.find("installer list"), std::string::npos) << run.out;
}

// The summary against --previous counts what players meet: files unchanged, changed, new and
// no longer listed, what a player of the earlier release fetches, and the launcher line only
// when the launcher changed; counts read as English.
TEST_F(MakeVersionList, SummaryAgainstTheEarlierRelease)
{
    struct cCase
    {
        const char* what;
        std::vector<const char*> changed; // files of the second build that differ from the first
        std::vector<const char*> removed; // files of the first build missing from the second
        std::vector<const char*> said;
        std::vector<const char*> notSaid;
    };
    const char* const LAUNCHER_LINE = "replaces itself";
    const cCase cases[] = {
        {"nothing changed",
         {},
         {},
         {"against \"", "3 files unchanged\n", "fetches 0 files, 0 bytes"},
         {LAUNCHER_LINE, "changed:", "new:"}},
        {"one file changed",
         {"data/a.pak"},
         {},
         {"2 files unchanged, 1 changed: data/a.pak\n", "fetches 1 file, 2000 bytes"},
         {LAUNCHER_LINE}},
        {"the launcher changed",
         {"Launcher.exe"},
         {},
         {"1 changed: Launcher.exe", "Launcher.exe changed since the earlier release"},
         {}},
        {"a file no longer listed",
         {},
         {"data/b.pak"},
         {"2 files unchanged, 1 no longer listed: data/b.pak\n"},
         {LAUNCHER_LINE}},
    };
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        cToolScratch scratch;
        scratch.Write("build/Launcher.exe", Content(3000, 'l'));
        scratch.Write("build/data/a.pak", Content(2000, 'a'));
        scratch.Write("build/data/b.pak", Content(2000, 'b'));
        ASSERT_EQ(RunTool({scratch.Path("build"), scratch.Path("r1")}).code, TOOL_OK);
        for (const char* name : c.changed)
            scratch.Write(std::string("build/") + name, Content(2000, 'z'));
        for (const char* name : c.removed)
            fs::remove(scratch.Path(std::string("build/") + name));
        const cRun run =
            RunTool({"--previous", scratch.Path("r1"), scratch.Path("build"), scratch.Path("r2")});
        ASSERT_EQ(run.code, TOOL_OK) << run.err;
        for (const char* text : c.said)
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        for (const char* text : c.notSaid)
            EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
}

// Bytes that repeat nowhere, so that a block of one file is found in another only where it
// was copied from.
std::string Noise(size_t size, uint64_t seed)
{
    std::string bytes(size, '\0');
    uint64_t state = seed;
    for (size_t i = 0; i < size; ++i)
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        bytes[i] = char(state >> 56);
    }
    return bytes;
}

// The summary counts what a launcher of this source fetches: a changed large file costs its
// block map and the blocks its matcher does not find in the earlier copy (a byte changed in
// place: one 64 KiB block); an earlier copy with nothing in common costs the map and the
// whole file, as the launcher's probe gives up on it; a new file and a small one count whole.
TEST_F(MakeVersionList, SummaryCountsWhatALauncherFetches)
{
    const size_t size = 6 * 1024 * 1024 + 12345; // 64 KiB blocks, two 4 MiB blocks
    const uint64_t blocks = (size + 65535) / 65536;
    const uint64_t mapBytes = 80 + 20 * blocks + 32 * 2;
    const std::string base = Noise(size, 1);
    Put("data/big.pak", base);
    Put("data/swapped.pak", Noise(size, 2));
    Put("data/small.pak", Content(2000, 's'));
    Put("data/same.pak", Noise(size, 3));
    ASSERT_EQ(RunTool({Build(), Out("r1")}).code, TOOL_OK);

    std::string changed = base;
    changed[1024 * 1024 + 100] ^= 0x5a;
    Put("data/big.pak", changed);
    Put("data/swapped.pak", Noise(size, 4));
    Put("data/small.pak", Content(2000, 't'));
    Put("data/new.pak", Noise(size, 5));
    const cRun run = RunTool({"--previous", Out("r1"), Build(), Out("r2")});
    ASSERT_EQ(run.code, TOOL_OK) << run.err;
    EXPECT_EQ(fs::file_size(Out("r2") / "BLOCKMAP" / "data" / "big.pak"), mapBytes);
    const uint64_t expected = (mapBytes + 65536) + (mapBytes + size) + size + 2000;
    EXPECT_NE(run.out.find("fetches 4 files, " + std::to_string(expected) + " bytes\n"),
              std::string::npos)
        << run.out;
}

// The served file is a copy of its own by default (a clone or plain copy: an edit of the build
// folder does not reach it); with --link it is the build's file under a second name, so an
// edit in place reaches it, and a file replaced by a new one does not.
TEST_F(MakeVersionList, CopiesOrLinksTheServedFiles)
{
    Put("data/a.pak", Content(3000, 'a'));
    Put("data/b.pak", Content(3000, 'b'));
    // A large file's copy is written on a thread of its own, buffer by buffer, in order.
    const std::string large = Noise(9 * 1024 * 1024 + 77, 9);
    Put("data/large.pak", large);
    ASSERT_EQ(RunTool({Build(), Out("copied")}).code, TOOL_OK);
    EXPECT_TRUE(ReadWholeFile(Out("copied") / "WIN" / "data" / "large.pak") == large);
    ASSERT_EQ(RunTool({"--link", Build(), Out("linked")}).code, TOOL_OK);
    for (const char* name : {"a.pak", "b.pak"})
    {
        EXPECT_FALSE(
            fs::equivalent(Build() / "data" / name, Out("copied") / "WIN" / "data" / name));
        EXPECT_TRUE(fs::equivalent(Build() / "data" / name, Out("linked") / "WIN" / "data" / name));
    }
    {
        std::fstream inPlace(Build() / "data" / "a.pak",
                             std::ios::in | std::ios::out | std::ios::binary);
        inPlace.write("edited", 6);
    }
    fs::remove(Build() / "data" / "b.pak");
    Put("data/b.pak", Content(3000, 'c'));
    EXPECT_EQ(ReadWholeFile(Out("copied") / "WIN" / "data" / "a.pak"), Content(3000, 'a'));
    EXPECT_EQ(ReadWholeFile(Out("linked") / "WIN" / "data" / "a.pak").substr(0, 6), "edited");
    EXPECT_EQ(ReadWholeFile(Out("linked") / "WIN" / "data" / "b.pak"), Content(3000, 'b'));
}

// A folder whose only file is refused is named by the refusal, not called empty.
TEST_F(MakeVersionList, AFolderOfRefusedFilesIsNotEmpty)
{
    Put("Varnobee.exe", Content(2000, 'v'));
    Put("saves/slot1.dat", "");
    const cRun run = RunTool({Build(), Out()});
    EXPECT_EQ(run.code, TOOL_REFUSED);
    EXPECT_NE(run.err.find("refused: \"saves/slot1.dat\": 0 bytes"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("empty folder"), std::string::npos) << run.err;
}

// --help shows every option it describes in an example command line.
TEST_F(MakeVersionList, HelpShowsEveryOptionInAnExample)
{
    const std::string help = RunTool({"--help"}).out;
    const size_t options = help.find("\nOptions:\n");
    const size_t examples = help.find("\nExamples:\n");
    ASSERT_NE(options, std::string::npos) << help;
    ASSERT_NE(examples, std::string::npos) << help;
    // Option lines: two spaces, an optional short form ("-v, "), then the long name.
    const std::regex optionLine(R"(\n  (?:-\w, )?(--[a-z-]+))");
    std::vector<std::string> described;
    for (auto it = std::sregex_iterator(help.begin() + std::ptrdiff_t(options),
                                        help.begin() + std::ptrdiff_t(examples), optionLine);
         it != std::sregex_iterator(); ++it)
        described.push_back((*it)[1]);
    for (const char* option : {"--previous", "--installer-list", "--verbose", "--help"})
        EXPECT_NE(std::find(described.begin(), described.end(), option), described.end())
            << option << " is not described";
    const std::string exampleText =
        help.substr(examples, help.find("\n\n", examples + 1) - examples) + "\n";
    for (const std::string& option : described)
        EXPECT_TRUE(
            std::regex_search(exampleText, std::regex("make-version-list .*" + option + "[ =\n]")))
            << option << " is in no example";
}

TEST_F(MakeVersionList, CommandLine)
{
    Put("Varnobee.exe", Content(2000, 'v'));
    fs::create_directories(Out("full") / "WIN");

    struct cCase
    {
        std::vector<fs::path> arguments;
        int code;
        const char* text; // in the output (help) or the errors
    };
    const cCase cases[] = {
        {{"--help"}, TOOL_OK, "Usage: make-version-list [OPTIONS] BUILD_DIR OUT_DIR"},
        {{}, TOOL_USAGE, "Usage: make-version-list"},
        {{Build()}, TOOL_USAGE, "Usage: make-version-list"},
        {{"--fast", Build(), Out()}, TOOL_USAGE, "unknown option --fast"},
        {{m_scratch.Path("missing"), Out()}, TOOL_USAGE, "is not a folder"},
        {{Build(), Out("full")}, TOOL_USAGE, "must be empty or absent"},
        {{Build(), Build() / "out"}, TOOL_USAGE, "must not lie inside one another"},
        {{"--previous", Out("full"), Build(), Out()}, TOOL_USAGE, "no earlier list"},
        {{Build(), "--previous"}, TOOL_USAGE, "--previous needs a folder"},
    };
    for (const cCase& c : cases)
    {
        const cRun run = RunTool(c.arguments);
        EXPECT_EQ(run.code, c.code) << c.text;
        EXPECT_NE((run.out + run.err).find(c.text), std::string::npos) << run.out << run.err;
    }
    EXPECT_FALSE(fs::exists(Out()));
    EXPECT_FALSE(fs::exists(Build() / "out"));

    const cRun verbose = RunTool({"-v", Build(), Out()});
    ASSERT_EQ(verbose.code, TOOL_OK) << verbose.err;
    EXPECT_NE(verbose.out.find("Varnobee.exe " + Tag(Content(2000, 'v')) + " 2000\n"),
              std::string::npos)
        << verbose.out;
}

} // namespace

namespace
{

// Every listed file of at least 4 MiB gets a block map under BLOCKMAP/ at its served path,
// made from exactly the served bytes; smaller ones get none.
TEST(MakeVersionListMaps, MapsTheLargeFilesOnly)
{
    struct cCase
    {
        const char* name;
        size_t size;
        bool mapped;
    };
    const cCase cases[] = {
        {"data/small.pak", BLOCK_MAP_MIN_FILE_SIZE - 1, false},
        {"data/four%20mib.pak", BLOCK_MAP_MIN_FILE_SIZE, true},
        {"big.pak", BLOCK_MAP_MIN_FILE_SIZE + 70000, true},
    };
    cToolScratch scratch;
    for (const cCase& c : cases)
    {
        std::string name = c.name;
        const size_t token = name.find("%20");
        if (token != std::string::npos)
            name.replace(token, 3, " ");
        scratch.Write("build/" + name, Content(c.size, 'm'));
    }
    const cRun run = RunTool({scratch.Path("build"), scratch.Path("out")});
    ASSERT_EQ(run.code, TOOL_OK) << run.err;
    for (const cCase& c : cases)
    {
        std::string served = c.name;
        const size_t token = served.find("%20");
        if (token != std::string::npos)
            served.replace(token, 3, " ");
        const fs::path map = scratch.Path("out/BLOCKMAP/" + served);
        ASSERT_EQ(fs::exists(map), c.mapped) << c.name;
        if (!c.mapped)
            continue;
        cBlockMap read;
        ASSERT_TRUE(ParseBlockMap(ReadWholeFile(map), read)) << c.name;
        cBlockMap expected;
        const std::string content = Content(c.size, 'm');
        ASSERT_TRUE(MakeBlockMap(content.data(), content.size(), DefaultBlockSize(uint32_t(c.size)),
                                 expected));
        EXPECT_EQ(FormatBlockMap(read), FormatBlockMap(expected)) << c.name;
    }
}

} // namespace
