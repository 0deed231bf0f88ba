// The download plan against real files: which entries are fetched and in which order, the
// local path each is written to, the plan total, the directories made for the listed files,
// the name decoding and the names refused because they would lead outside the installation
// directory.
#include "update/download_plan.h"
#include "update/file_system.h"
#include "update/folder_record.h"
#include "update/listed_names.h"

#include "tests/update/scratch_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
// The server's entries of a plan, in its order; a path for each.
cVersionList EntriesOf(const cDownloadPlan& plan)
{
    // A size mismatch is recorded but does not end the helper, so the caller's comparison of
    // entries still runs and both faults show in one run.
    EXPECT_EQ(plan.localPaths.size(), plan.files.size());
    return plan.files;
}

// Each planned file's local path must be its name decoded.
void ExpectDecodedPaths(const cDownloadPlan& plan)
{
    // The loop indexes localPaths by the position in files, so unequal sizes must end it here.
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(plan.localPaths.size(), plan.files.size());
    for (size_t i = 0; i < plan.files.size(); ++i)
        EXPECT_EQ(plan.localPaths[i], DecodeFileName(plan.files[i].name)) << plan.files[i].name;
}

TEST(FindVersionEntry, FirstExactMatchInPlace)
{
    // "a" is listed twice with different versions, so a search that answered the last match would
    // give &list[2]. "A" and "a.txt" show that neither case-insensitive nor prefix matching will
    // do.
    cVersionList list = {{"a", "1", 1}, {"A", "2", 2}, {"a", "3", 3}, {"a.txt", "4", 4}};
    EXPECT_EQ(FindVersionEntry(list, "a"), &list[0]);
    EXPECT_EQ(FindVersionEntry(list, "A"), &list[1]);
    EXPECT_EQ(FindVersionEntry(list, "a.txt"), &list[3]);
    EXPECT_EQ(FindVersionEntry(list, "a.tx"), nullptr);
    // The explicit length keeps the zero byte in the name. A comparison that stopped at the zero,
    // as C string functions do, would wrongly match "a".
    EXPECT_EQ(FindVersionEntry(list, std::string("a\0", 2)), nullptr);
    EXPECT_EQ(FindVersionEntry(cVersionList{}, "a"), nullptr);

    // The lookup must also accept a const list and answer the element in place, not a copy of it.
    const cVersionList& constant = list;
    EXPECT_EQ(FindVersionEntry(constant, "a"), &list[0]);
    // The pointer from a non-const list refers to the list's own element, so a write through it
    // changes the list. It is only as good as the vector's storage: growing the list may
    // invalidate it.
    FindVersionEntry(list, "a")->version = "9";
    EXPECT_EQ(list[0].version, "9");
}

TEST(DecodeFileName, TableTokensOnly)
{
    struct cCase
    {
        std::string name;
        std::string path;
    };
    // Decoding is one pass over a small set of lower-case tokens, not general percent decoding. In
    // "%%20" the first "%" starts no token and stays, then "%20" gives a space. In "%2520" the
    // "%25" is not a token and the "20" after it has no "%" of its own, so nothing changes. Cut
    // tokens at the end, such as "%2", stay too.
    const std::vector<cCase> cases = {
        {"plain/file.txt", "plain/file.txt"},
        {"a%20b", "a b"},
        {"wow%21", "wow!"},
        {"%f1%e1%e9%ed%f3%fa", "\xF1\xE1\xE9\xED\xF3\xFA"},
        {"my%20dir/caf%e9.txt", "my dir/caf\xE9.txt"},
        {"%20%20%21%21", "  !!"},
        // Upper-case hexadecimal and anything outside the table stay as they are.
        {"%F1%E1%E9%ED%F3%FA", "%F1%E1%E9%ED%F3%FA"},
        {"a%2fb%2Fc", "a%2fb%2Fc"},
        {"%25%2e%3a%5c%00", "%25%2e%3a%5c%00"},
        {"%2520", "%2520"},
        {"%%20", "% "},
        {"%2%20", "%2 "},
        {"%%e9", "%\xE9"},
        {"%", "%"},
        {"%2", "%2"},
        {"100%", "100%"},
        {"x%e", "x%e"},
    };
    for (const cCase& c : cases)
    {
        const std::string name = c.name;
        EXPECT_EQ(DecodeFileName(name), c.path) << c.name;
        EXPECT_EQ(name, c.name);
    }
}

// A name that leads out of the installation directory, as listed or decoded, is refused for
// its containment before any other fault it may have.
TEST(FindNameFault, RefusesPathsLeavingTheDirectory)
{
    // Both slashes separate segments here. "a/../../x" goes one level down and two up, so it ends
    // outside. "a/.." would end inside, yet it is refused as well: a ".." segment is not balanced
    // against the folders before it. Tokens count as decoded, so "..%20/x" is judged as ".. /x".
    // The names with a zero byte need their explicit length, or the literal would end at the zero.
    const std::vector<std::string> escaping = {
        "",
        "/",
        "/x",
        "/etc/passwd",
        "\\x",
        "C:x",
        "C:\\x",
        "c:/x",
        "\\\\server\\share\\f",
        "//server/share/f",
        "\\\\?\\C:\\x",
        "\\\\.\\PhysicalDrive0",
        "..",
        "../x",
        "..\\x",
        "a/..",
        "a/../../x",
        "a\\..\\..\\x",
        "a/b\\..\\..\\..\\x",
        "...",
        "a/.../b",
        "file.txt:stream",
        "a:b/c",
        "dir/f:$DATA",
        "..%20/x",
        ".%20./x",
        "a/..%20%20",
        "%20/..",
        std::string("..\0/x", 5),
        std::string("a\0", 2),
    };
    // PrintToString escapes control bytes, so a failing name with a zero byte can be told apart in
    // the output.
    for (const std::string& name : escaping)
        EXPECT_EQ(FindNameFault(name), NAME_FAULT_ESCAPES) << ::testing::PrintToString(name);
    // Device names are matched without regard to case, in any segment and with any extension:
    // "a/aux" and "con.txt" both count. "nul%20.txt" decodes to "nul .txt" and is still a device,
    // and the byte B9 is the superscript one that Windows accepts as a port digit.
    const std::vector<std::string> devices = {
        "NUL", "con.txt", "a/aux", "Com1.log", "lpt9", "CONOUT$", "nul%20.txt", "com\xB9",
    };
    for (const std::string& name : devices)
        EXPECT_EQ(FindNameFault(name), NAME_FAULT_DEVICE) << ::testing::PrintToString(name);
}

// Unusual names that stay inside: no containment fault (some have another one, such as an
// empty segment, which a later rule refuses).
TEST(FindNameFault, KeepsUnusualNamesInside)
{
    // Several of these sit just beside a refusal. "%2e%2e/x" is no parent path because "%2e" is
    // not a decoded token, and "x%3ay" holds no colon for the same reason. "com10.txt", "lpt" and
    // "console.txt" only resemble device names.
    const std::vector<std::string> accepted = {
        "a.txt",
        "Launcher.exe",
        "launcher.exe",
        "LAUNCHER.EXE",
        "bin/Launcher.exe",
        "my%20file.txt",
        "my%20dir/a%21b.txt",
        "caf%e9/espa%f1ol/%e1%ed%f3%fa.txt",
        "deep/1/2/3/4/5/6/7/8/9/10/11/12/f.dat",
        "..a",
        "a..b",
        "a/.hidden",
        "./a.txt",
        "a//b",
        "100%.txt",
        "%2e%2e/x",
        "%2F..%2Fx",
        "x%3ay",
        "console.txt",
        "com10.txt",
        "nul_file.txt",
        "lpt",
        "x/con1.txt",
        "%20lead",
    };
    for (const std::string& name : accepted)
    {
        // Only these two faults are excluded, rather than asking for no fault, because a name like
        // "a//b" does have another one.
        const int fault = FindNameFault(name);
        EXPECT_NE(fault, NAME_FAULT_ESCAPES) << name;
        EXPECT_NE(fault, NAME_FAULT_DEVICE) << name;
    }
}

using cDownloadPlanTest = cScratchDirectoryTest;

TEST_F(cDownloadPlanTest, NoLocalListPlansEverythingLauncherFirst)
{
    // With an empty local list each entry is due. Only the exact name "Launcher.exe" at the top
    // level moves to the front; the two launchers in subfolders keep their places in the list.
    const cVersionList remote = {
        {"a.txt", "1", 2048},
        {"sub/b.txt", "1", 1023},
        {"Launcher.exe", "5", 1024000},
        {"tools/launcher.exe", "1", 10240},
        {"bin/Launcher.exe", "1", 5000},
    };
    cDownloadPlan plan;
    // A value other than zero shows that the total is set by the call and not added to what the
    // caller had.
    uint64_t totalKiB = 77;
    ASSERT_TRUE(BuildDownloadPlan(remote, {}, plan, totalKiB));
    EXPECT_EQ(EntriesOf(plan),
              (cVersionList{remote[2], remote[0], remote[1], remote[3], remote[4]}));
    ExpectDecodedPaths(plan);
    // Each size is divided by 1024 and its remainder dropped, in plan order: 1024000 gives 1000,
    // 2048 gives 2, 1023 gives 0, 10240 gives 10 and 5000 gives 4.
    EXPECT_EQ(totalKiB, 1000u + 2 + 0 + 10 + 4);
    // Planning already makes the folders that the downloads will write into, but none of the files
    // themselves.
    EXPECT_TRUE(IsDirectory("sub"));
    EXPECT_TRUE(IsDirectory("tools"));
    EXPECT_FALSE(IsRegularFile("a.txt"));
}

TEST_F(cDownloadPlanTest, EmptyRemoteListEmptyPlan)
{
    cDownloadPlan plan;
    uint64_t totalKiB = 5;
    // A file that only the local list names is neither planned nor a reason to fail, and an empty
    // plan still counts as success with its total set to zero.
    EXPECT_TRUE(BuildDownloadPlan({}, {{"a", "1", 1}}, plan, totalKiB));
    EXPECT_TRUE(plan.files.empty() && plan.localPaths.empty());
    EXPECT_EQ(totalKiB, 0u);
}

// One remote entry judged against one state of the local list and the disk. An entry is planned
// when its tag is missing or differs, or when nothing exists at its path.
struct cDecisionCase
{
    const char* what;
    std::string localVersion; // empty: not in the local list
    const char* onDisk;       // "file", "directory" or "none"
    std::string remoteVersion;
    uint32_t remoteSize;
    bool planned;
};

TEST_F(cDownloadPlanTest, TagsAndExistenceDecideSizesNever)
{
    // Tags are compared as plain text for equality, so "1.0" and "1.00" differ and a newer local
    // tag is replaced by the older remote one. A directory at the path counts as present, since
    // the check asks only whether something is there.
    const std::vector<cDecisionCase> cases = {
        {"not in the local list", "", "file", "1", 10, true},
        {"equal tags, file present", "1.0", "file", "1.0", 10, false},
        {"equal tags, file deleted", "1.0", "none", "1.0", 10, true},
        {"equal tags, a directory there", "1.0", "directory", "1.0", 10, false},
        {"tags differ in case", "1.0a", "file", "1.0A", 10, true},
        {"tags differ in trailing zeros", "1.0", "file", "1.00", 10, true},
        {"local tag newer", "2.0", "file", "1.0", 10, true},
        {"sizes differ, tags equal", "7", "file", "7", 999999, false},
    };
    for (const cDecisionCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // c refers to an element of the vector, so the pointer difference is the case's index.
        // Each case thereby gets its own path, and what earlier cases left on disk cannot decide
        // it.
        const std::string name = std::string("d/") + std::to_string(&c - cases.data()) + ".dat";
        // From the second case on the folder exists; create_directory then just answers false, so
        // its result is not asserted.
        std::filesystem::create_directory("d");
        if (std::string(c.onDisk) == "file")
            WriteFileBytes(name, "12345");
        else if (std::string(c.onDisk) == "directory")
            std::filesystem::create_directory(name);

        // An unrelated entry keeps the local list from being empty, so the first case tests a
        // failed lookup and not an empty list.
        cVersionList local = {{"other", "1", 1}};
        if (!c.localVersion.empty())
            local.push_back({name, c.localVersion, 5});
        const cVersionList remote = {{name, c.remoteVersion, c.remoteSize}};
        cDownloadPlan plan;
        uint64_t totalKiB = 0;
        ASSERT_TRUE(BuildDownloadPlan(remote, local, plan, totalKiB));
        EXPECT_EQ(EntriesOf(plan), c.planned ? remote : cVersionList{});
        EXPECT_EQ(totalKiB, c.planned ? c.remoteSize / 1024 : 0u);
    }
}

TEST_F(cDownloadPlanTest, OnlyNoSuchFileCountsAsMissing)
{
    // A file stands where the listed path needs a directory. POSIX answers ENOTDIR, which
    // counts as present; Windows answers "path not found", the C runtime's ENOENT.
    WriteFileBytes("plain.txt", "x");
    // The same list is passed as remote and local below, so the tags are equal and the existence
    // check alone decides.
    const cVersionList remote = {{"plain.txt/sub", "1", 1}};
    cDownloadPlan plan;
    uint64_t totalKiB = 0;
    ASSERT_TRUE(BuildDownloadPlan(remote, remote, plan, totalKiB));
#ifdef _WIN32
    EXPECT_EQ(EntriesOf(plan), remote);
#else
    EXPECT_TRUE(plan.files.empty() && plan.localPaths.empty());
#endif
    // On either platform the file in the way must survive; making the folder for the listed path
    // must not replace it.
    EXPECT_TRUE(IsRegularFile("plain.txt"));
}

// A folder whose record shows its stamp unchanged since a read that found every name asked
// now is not read: a file taken away behind the file system's back (its folder's stamp kept)
// is then not noticed, which shows the record answered. Any other stamp, another set of
// names, or no record reads the folder. A folder changed within the settling time is read but
// not recorded.
TEST_F(cDownloadPlanTest, FolderRecordAnswersForUnchangedFolders)
{
    ASSERT_TRUE(std::filesystem::create_directory("data"));
    WriteFileBytes("data/a.pak", "a");
    const cVersionList listed = {{"data/a.pak", "1", 1}, {"data/b.pak", "1", 1}};
    uint64_t stamp = 0;
    // Set to the opposite of the expected answer, so that the call itself must have cleared it.
    bool settled = true;
    ASSERT_TRUE(ReadFolderStamp("data", stamp, settled));
    // The cases below rely on this: a folder that is read now is too young to be recorded, so no
    // record may remain for it. The test must therefore reach its last case within the settling
    // time.
    EXPECT_FALSE(settled) << "made just now";
    // The hashes of the names are summed, so the order in which the names are listed does not
    // matter.
    const uint64_t both = FolderNameHash("a.pak") + FolderNameHash("b.pak");
    struct cCase
    {
        const char* what;
        bool withRecord;
        uint64_t recordedStamp;
        uint64_t recordedNames;
        bool bFetched;
    };
    // Only a.pak is on disk, while both names are listed with equal tags. Reading the folder
    // therefore finds b.pak missing and plans it. Where stamp and names both match the record, the
    // folder is taken as complete and b.pak goes unnoticed.
    const std::vector<cCase> cases = {
        {"no record", false, 0, 0, true},
        {"the same stamp and names", true, stamp, both, false},
        {"another stamp", true, stamp + 1, both, true},
        {"other names", true, stamp, FolderNameHash("a.pak"), true},
    };
    for (const cCase& c : cases)
    {
        cFolderRecord record;
        if (c.withRecord)
            record.Set("data", cFolderSeen{c.recordedStamp, c.recordedNames});
        // The plan may change the record it is given, so the comparison afterwards needs a copy
        // made before the call.
        cFolderRecord before = record;
        cDownloadPlan plan;
        uint64_t totalKiB = 0;
        ASSERT_TRUE(BuildDownloadPlan(listed, listed, plan, totalKiB, &record)) << c.what;
        EXPECT_EQ(EntriesOf(plan), c.bFetched ? cVersionList{listed[1]} : cVersionList{}) << c.what;
        // Trusted, it stays; read, the folder is too young to be recorded.
        const cFolderSeen* seen = record.Find("data");
        // The cases with another stamp or other names began with an entry for "data". Its absence
        // here shows that reading a folder too young to record also removes the outdated entry.
        if (c.bFetched)
            EXPECT_EQ(seen, nullptr) << c.what;
        else
            EXPECT_TRUE(record == before) << c.what;
    }
}

TEST_F(cDownloadPlanTest, TotalDropsEachRemainder)
{
    // The remainder is dropped for each file, not once for the sum: 0 + 1 + 1 + 4194303 = 4194305.
    // Summing the bytes first would give 4294971389 / 1024 = 4194307, and in 32 bits that sum
    // would wrap. The last size is the largest a 32-bit size can hold.
    const cVersionList remote = {
        {"a", "1", 1023}, {"b", "1", 1024}, {"c", "1", 2047}, {"d", "1", 4294967295u}};
    cDownloadPlan plan;
    uint64_t totalKiB = 0;
    ASSERT_TRUE(BuildDownloadPlan(remote, {}, plan, totalKiB));
    EXPECT_EQ(totalKiB, 0u + 1 + 1 + 4194303);

    // Files below 1 KiB, even an empty one, are planned but add nothing, so a total of zero does
    // not mean that there is nothing to fetch.
    const cVersionList small = {{"a", "1", 0}, {"b", "1", 1}, {"c", "1", 1023}};
    plan = cDownloadPlan();
    ASSERT_TRUE(BuildDownloadPlan(small, {}, plan, totalKiB));
    EXPECT_EQ(EntriesOf(plan).size(), 3u);
    EXPECT_EQ(totalKiB, 0u);
}

TEST_F(cDownloadPlanTest, NameTwiceInRemoteListJudgedTwice)
{
    WriteFileBytes("b.dat", "x");
    // Both entries for a.dat are planned, since entries are not merged by name, and each adds 4
    // KiB to the total. b.dat between them drops out because its tag is equal and its file exists.
    const cVersionList remote = {{"a.dat", "2", 4096}, {"b.dat", "1", 1}, {"a.dat", "2", 4096}};
    cDownloadPlan plan;
    uint64_t totalKiB = 0;
    ASSERT_TRUE(BuildDownloadPlan(remote, {{"b.dat", "1", 1}}, plan, totalKiB));
    EXPECT_EQ(EntriesOf(plan), (cVersionList{remote[0], remote[2]}));
    ExpectDecodedPaths(plan);
    EXPECT_EQ(totalKiB, 8u);
}

TEST_F(cDownloadPlanTest, NameTwiceInLocalListFirstCompared)
{
    // The file must exist, or its absence would plan the entry whatever the tags say.
    WriteFileBytes("a.dat", "x");
    const cVersionList remote = {{"a.dat", "2", 1}};
    cDownloadPlan plan;
    uint64_t totalKiB = 0;
    // The first local entry has tag 1 and the remote one tag 2, so the file is fetched although
    // the second local entry matches. The reversed list below gives the opposite result.
    ASSERT_TRUE(BuildDownloadPlan(remote, {{"a.dat", "1", 1}, {"a.dat", "2", 1}}, plan, totalKiB));
    EXPECT_EQ(EntriesOf(plan), remote);

    plan = cDownloadPlan();
    ASSERT_TRUE(BuildDownloadPlan(remote, {{"a.dat", "2", 1}, {"a.dat", "1", 1}}, plan, totalKiB));
    EXPECT_TRUE(plan.files.empty() && plan.localPaths.empty());
}

TEST_F(cDownloadPlanTest, LauncherInTheMiddleComesFirst)
{
    WriteFileBytes("b", "x");
    const cVersionList remote = {
        {"a", "1", 1}, {"b", "1", 1}, {"Launcher.exe", "2", 1}, {"c", "1", 1}};
    // The launcher's tags are equal, but its file is not on disk yet, so it is planned for that
    // reason alone.
    const cVersionList local = {{"b", "1", 1}, {"Launcher.exe", "2", 1}};
    cDownloadPlan plan;
    uint64_t totalKiB = 0;
    ASSERT_TRUE(BuildDownloadPlan(remote, local, plan, totalKiB));
    EXPECT_EQ(EntriesOf(plan), (cVersionList{remote[2], remote[0], remote[3]}));

    // Once the launcher on disk is current it is not fetched; the rest keep their order.
    WriteFileBytes("Launcher.exe", "MZ");
    plan = cDownloadPlan();
    ASSERT_TRUE(BuildDownloadPlan(remote, local, plan, totalKiB));
    EXPECT_EQ(EntriesOf(plan), (cVersionList{remote[0], remote[3]}));
}

TEST_F(cDownloadPlanTest, DirectoriesMadeForDecodedPaths)
{
    // "up%E9" and "x%2fy" hold no decoded token, so they are folder names as they stand. In
    // particular "%2f" does not become a separator, and "x%2fy" is one folder and not two.
    const cVersionList remote = {
        {"outer/inner/f.dat", "1", 1}, {"my%20dir/a%20b.txt", "1", 1},
        {"caf%e9/men%fa.txt", "1", 1}, {"up%E9/f.txt", "1", 1},
        {"x%2fy/f.txt", "1", 1},
    };
    cDownloadPlan plan;
    uint64_t totalKiB = 0;
    ASSERT_TRUE(BuildDownloadPlan(remote, {}, plan, totalKiB));
    EXPECT_EQ(EntriesOf(plan), remote);
    EXPECT_EQ(plan.localPaths,
              (std::vector<std::string>{"outer/inner/f.dat", "my dir/a b.txt",
                                        "caf\xE9/men\xFA.txt", "up%E9/f.txt", "x%2fy/f.txt"}));
    for (const char* directory : {"outer", "outer/inner", "my dir", "caf\xE9", "up%E9", "x%2fy"})
        EXPECT_TRUE(IsDirectory(directory)) << directory;
    // A folder under the listed spelling would mean that the folders were made from the name
    // before decoding.
    EXPECT_FALSE(IsDirectory("my%20dir"));
    EXPECT_FALSE(IsDirectory("up\xE9"));
    EXPECT_FALSE(IsRegularFile("outer/inner/f.dat"));
}

TEST_F(cDownloadPlanTest, ExistenceTestUsesTheDecodedPath)
{
    // Only the decoded folder exists. A check of the listed spelling would find neither file and
    // plan both entries instead of c.txt alone.
    ASSERT_TRUE(std::filesystem::create_directory("my dir"));
    WriteFileBytes("my dir/a b.txt", "x");
    const cVersionList remote = {{"my%20dir/a%20b.txt", "1", 1}, {"my%20dir/c.txt", "1", 1}};
    const cVersionList local = {{"my%20dir/a%20b.txt", "1", 1}, {"my%20dir/c.txt", "1", 1}};
    cDownloadPlan plan;
    uint64_t totalKiB = 0;
    ASSERT_TRUE(BuildDownloadPlan(remote, local, plan, totalKiB));
    EXPECT_EQ(EntriesOf(plan), (cVersionList{remote[1]}));
    EXPECT_EQ(plan.localPaths, std::vector<std::string>{"my dir/c.txt"});
}

TEST_F(cDownloadPlanTest, UnsafeNameRefusesTheWholeList)
{
    // Some of these are faulty only beside the other entries of the list. "d/A.txt" equals
    // "d/a.txt" where case is ignored, "e" would have to be both a file and the folder of
    // "e/b.txt", and "launcher.exe" collides with "Launcher.exe".
    const std::vector<std::string> refused = {
        "/etc/x",
        "/",
        "\\x",
        "C:x",
        "c:/x",
        "\\\\server\\share\\f",
        "\\\\?\\C:\\x",
        "a/../../x",
        "..\\x",
        "x/..",
        "a:b",
        "f.txt:stream",
        "..%20/x",
        "a/nul.txt",
        // Names Windows cannot create as listed, or would take for another listed file.
        "e/b.txt.",
        "d/A.txt",
        "e",
        "d/a.txt.part",
        "version_list.txt",
        "launcher.exe",
        "star*.txt",
        "dir/",
    };
    for (const std::string& name : refused)
    {
        SCOPED_TRACE(name);
        // The refused name stands third, after valid entries. Names must be checked for the whole
        // list before any folder is made, or "d" would already exist when the list is refused.
        const cVersionList remote = {{"Launcher.exe", "1", 1},
                                     {"d/a.txt", "1", 4096},
                                     {name, "1", 4096},
                                     {"e/b.txt", "1", 4096}};
        cDownloadPlan plan;
        uint64_t totalKiB = 99;
        EXPECT_FALSE(BuildDownloadPlan(remote, {}, plan, totalKiB));
        EXPECT_TRUE(plan.files.empty() && plan.localPaths.empty());
        EXPECT_EQ(totalKiB, 0u);
        // Nothing may be left on disk by a refusal. This also gives each following name an empty
        // directory to start from.
        EXPECT_TRUE(ListDirectory(".").empty());
    }
}

TEST_F(cDownloadPlanTest, UnusualNamesStillPlanned)
{
    // These come close to a refusal without meeting one: ".part" is not at the end, the dots are
    // only part of a segment, the lone "%" starts no token, and the launcher's other spelling is
    // in a subfolder.
    const cVersionList remote = {
        {"bin/launcher.exe", "1", 1},
        {"my%20dir/caf%e9%21.txt", "1", 1},
        {"deep/1/2/3/4/5/6/7/8/f.dat", "1", 1},
        {"..a/b..c", "1", 1},
        {"100%.txt", "1", 1},
        {"%20lead/a.part.b", "1", 1},
    };
    cDownloadPlan plan;
    uint64_t totalKiB = 0;
    ASSERT_TRUE(BuildDownloadPlan(remote, {}, plan, totalKiB));
    EXPECT_EQ(EntriesOf(plan), remote);
    ExpectDecodedPaths(plan);
    EXPECT_TRUE(IsDirectory("my dir"));
    EXPECT_TRUE(IsDirectory("deep/1/2/3/4/5/6/7/8"));
    EXPECT_TRUE(IsDirectory("..a"));
}
} // namespace
