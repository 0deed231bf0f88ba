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

struct cCreateCase
{
    const char* prefix;
    bool expected;
    std::vector<std::string> directories; // must exist afterwards
    std::vector<std::string> absent;      // must not exist afterwards
};

const std::vector<cCreateCase> CREATE_CASES = {
    {"", true, {}, {}},
    {"plain.txt", true, {}, {"plain.txt"}},
    {"a/", true, {"a"}, {}},
    {"outer/inner/", true, {"outer", "outer/inner"}, {}},
    {"a/b/c/d/e/", true, {"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e"}, {}},
    {"a/b", true, {"a"}, {"a/b"}},
    {"a//b/", true, {"a", "a/b"}, {}},
    {"my dir/sub dir/", true, {"my dir", "my dir/sub dir"}, {}},
    {"caf\xE9/", true, {"caf\xE9"}, {}},
    {"exists/new/", true, {"exists", "exists/new"}, {}},
    // The empty first directory cannot be created, and the walk stops there.
    {"/launcher-update-absent/", false, {}, {"/launcher-update-absent"}},
    // A file stands where a directory must go: that creation fails, nothing below is tried.
    {"file.txt/sub/", false, {}, {"file.txt/sub"}},
    {"file.txt/sub/deeper/", false, {}, {"file.txt/sub"}},
#ifdef _WIN32
    // Only "/" is split at; Windows then cannot create "x\y" while "x" is missing.
    {"x\\y/", false, {}, {"x", "x\\y"}},
#else
    {"x\\y/", true, {"x\\y"}, {"x"}},
#endif
};

TEST_F(cFileSystemTest, CreatePathDirectoriesOuterFirst)
{
    for (const cCreateCase& c : CREATE_CASES)
    {
        SCOPED_TRACE(c.prefix);
        std::filesystem::remove_all("a");
        WriteFileBytes("file.txt", "x");
        std::filesystem::create_directory("exists");
        EXPECT_EQ(CreatePathDirectories(c.prefix), c.expected);
        for (const std::string& directory : c.directories)
            EXPECT_TRUE(IsDirectory(directory)) << directory;
        for (const std::string& path : c.absent)
            EXPECT_NE(CheckPathAccess(path.c_str()), 0) << path;
        EXPECT_TRUE(IsRegularFile("file.txt"));
    }
}

TEST_F(cFileSystemTest, CreatePathDirectoriesKeepsWhatExists)
{
    ASSERT_TRUE(std::filesystem::create_directories("a/b"));
    WriteFileBytes("a/b/keep.txt", "kept");
    EXPECT_TRUE(CreatePathDirectories("a/b/"));
    EXPECT_TRUE(CreatePathDirectories("a/b/c/"));
    EXPECT_EQ(ReadFileBytes("a/b/keep.txt"), "kept");
    EXPECT_TRUE(IsDirectory("a/b/c"));
}
} // namespace
