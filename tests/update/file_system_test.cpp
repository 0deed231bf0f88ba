// The two file-system calls of the plan against the real file system: the C runtime's
// existence check (only ENOENT means missing) and the directory creation, outer first.
#include "update/download_plan.h"
#include "update/file_system.h"

#include "tests/update/scratch_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{
using cFileSystemTest = cScratchDirectoryTest;

TEST_F(cFileSystemTest, CheckPathAccessAnswersZeroOrErrno)
{
    WriteFileBytes("file.txt", "x");
    ASSERT_TRUE(std::filesystem::create_directory("dir"));
    struct cCase
    {
        const char* path;
        int expected;
    };
    const std::vector<cCase> cases = {
        {"file.txt", 0},
        {"dir", 0},
        {"missing.txt", ENOENT},
        {"missing_dir/file.txt", ENOENT},
        {"dir/missing.txt", ENOENT},
#ifdef _WIN32
        // Windows walks the path by name: a file in place of a directory is just not found.
        {"file.txt/sub", ENOENT},
#else
        {"file.txt/sub", ENOTDIR},
#endif
    };
    for (const cCase& c : cases)
        EXPECT_EQ(CheckPathAccess(c.path), c.expected) << c.path;
}

TEST_F(cFileSystemTest, MakeDirectoryCreatesOneLevel)
{
    EXPECT_TRUE(MakeDirectory("one"));
    EXPECT_TRUE(IsDirectory("one"));
    EXPECT_FALSE(MakeDirectory("one"));
    EXPECT_FALSE(MakeDirectory("two/three"));
    EXPECT_FALSE(IsDirectory("two"));
}

// The directories the plan makes for a listed file: every one up to each "/", outer first,
// each only when missing. A creation that fails leaves the ones below it unmade (the file's
// download fails instead); a name the rules refuse makes nothing at all.
struct cCreateCase
{
    const char* name;
    bool accepted;                        // the plan takes the list
    std::vector<std::string> directories; // must exist afterwards
    std::vector<std::string> absent;      // must not exist afterwards
};

const std::vector<cCreateCase> CREATE_CASES = {
    {"f.dat", true, {}, {}},
    {"plain.txt", true, {}, {"plain.txt"}},
    {"a/f.dat", true, {"a"}, {}},
    {"outer/inner/f.dat", true, {"outer", "outer/inner"}, {}},
    {"a/b/c/d/e/f.dat", true, {"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e"}, {}},
    {"a/b", true, {"a"}, {"a/b"}},
    {"my dir/sub dir/f.dat", true, {"my dir", "my dir/sub dir"}, {}},
    {"caf\xE9/f.dat", true, {"caf\xE9"}, {}},
    {"exists/new/f.dat", true, {"exists", "exists/new"}, {}},
    // A file stands where a directory must go: that creation fails, nothing below is tried.
    {"file.txt/sub/f.dat", true, {}, {"file.txt/sub"}},
    {"file.txt/sub/deeper/f.dat", true, {}, {"file.txt/sub"}},
    // Refused by the name rules before anything is made.
    {"a//b/f.dat", false, {}, {"a"}},
    {"/launcher-update-absent/f.dat", false, {}, {"/launcher-update-absent"}},
    {"x\\y/f.dat", false, {}, {"x", "x\\y"}},
};

TEST_F(cFileSystemTest, PlanMakesDirectoriesOuterFirst)
{
    for (const cCreateCase& c : CREATE_CASES)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("a");
        WriteFileBytes("file.txt", "x");
        std::filesystem::create_directory("exists");
        cDownloadPlan plan;
        uint64_t totalKiB = 0;
        EXPECT_EQ(BuildDownloadPlan({{c.name, "1", 1}}, {}, plan, totalKiB), c.accepted);
        EXPECT_EQ(plan.localPaths.size(), c.accepted ? 1u : 0u);
        for (const std::string& directory : c.directories)
            EXPECT_TRUE(IsDirectory(directory)) << directory;
        for (const std::string& path : c.absent)
            EXPECT_NE(CheckPathAccess(path.c_str()), 0) << path;
        EXPECT_TRUE(IsRegularFile("file.txt"));
    }
}

TEST_F(cFileSystemTest, PlanKeepsDirectoriesThatExist)
{
    ASSERT_TRUE(std::filesystem::create_directories("a/b"));
    WriteFileBytes("a/b/keep.txt", "kept");
    cDownloadPlan plan;
    uint64_t totalKiB = 0;
    EXPECT_TRUE(
        BuildDownloadPlan({{"a/b/f.dat", "1", 1}, {"a/b/c/g.dat", "1", 1}}, {}, plan, totalKiB));
    EXPECT_EQ(plan.localPaths, (std::vector<std::string>{"a/b/f.dat", "a/b/c/g.dat"}));
    EXPECT_EQ(ReadFileBytes("a/b/keep.txt"), "kept");
    EXPECT_TRUE(IsDirectory("a/b/c"));
}
} // namespace
