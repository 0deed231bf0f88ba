// The self-replacement's copy step and the running program's path, against real files on
// Wine's file system.
#include "update/update_platform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// Wine maps Z: to the Unix root, so the Unix path only needs the drive in front and its slashes
// turned: "/tmp" becomes "Z:\tmp".
std::string WorkFolder()
{
    const char* work = std::getenv("LAUNCHER_TEST_WORK");
    std::string path = "Z:";
    for (const char* p = work != nullptr ? work : "/tmp"; *p != 0; ++p)
        path += *p == '/' ? '\\' : *p;
    return path;
}

// Repeatable bytes from a linear congruential generator; the unsigned state wraps by definition.
// The same size and seed give the same bytes, and bits 16 to 23 are taken because the lowest bits
// repeat after a few steps.
std::string Patterned(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (char& c : bytes)
    {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are flushed and the
    // file is no longer held open when the copy starts.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CopyCase
{
    const char* what;
    size_t sourceSize;
    size_t oldTargetSize; // SIZE_MAX: no target before the copy
};

constexpr size_t NO_TARGET = static_cast<size_t>(-1);
// The case sizes are built from this: the first is 2 * 4194304 + 12345 = 8400953 bytes, two full
// pieces and a short one.
constexpr size_t COPY_PIECE = 4 * 1024 * 1024;

const CopyCase COPY_CASES[] = {
    {"larger than one piece, not a multiple of it", 2 * COPY_PIECE + 12345, NO_TARGET},
    {"exactly one piece", COPY_PIECE, NO_TARGET},
    {"empty source", 0, 100},
    {"longer target is truncated", 1000, COPY_PIECE + 7},
    {"small source, small target", 10, 3},
};

TEST(CopyFileFlushed, CopiesExactlyTheSourceBytes)
{
    int index = 0;
    for (const CopyCase& c : COPY_CASES)
    {
        const std::string source = WorkFolder() + "\\source" + std::to_string(index);
        const std::string target = WorkFolder() + "\\target" + std::to_string(index);
        // A file pair for each case keeps one case's target from being the next one's old target.
        ++index;
        const std::string bytes = Patterned(c.sourceSize, 7);
        WriteBytes(source, bytes);
        // Another seed than the source's, so old bytes left in the target would show up in the
        // comparison.
        if (c.oldTargetSize != NO_TARGET)
            WriteBytes(target, Patterned(c.oldTargetSize, 99));
        EXPECT_TRUE(CopyFileFlushed(source, target)) << c.what;
        // Compared inside EXPECT_TRUE, as EXPECT_EQ would print megabytes of binary on a mismatch.
        EXPECT_TRUE(ReadBytes(target) == bytes) << c.what;
    }
}

TEST(CopyFileFlushed, MissingSourceLeavesTheTargetAsItWas)
{
    const std::string target = WorkFolder() + "\\kept";
    WriteBytes(target, "old content");
    // Holds only if the source is opened before the target is truncated.
    EXPECT_FALSE(CopyFileFlushed(WorkFolder() + "\\no-such-file", target));
    EXPECT_EQ(ReadBytes(target), "old content");
}

TEST(CopyFileFlushed, TargetThatCannotBeOpenedIsAFailure)
{
    const std::string source = WorkFolder() + "\\src-for-dir";
    WriteBytes(source, "abc");
    const std::string directory = WorkFolder() + "\\a-directory";
    CreateDirectoryA(directory.c_str(), nullptr);
    EXPECT_FALSE(CopyFileFlushed(source, directory));
}

TEST(OwnProgramPath, NamesTheRunningProgram)
{
    // A start value without the program's name, so returning true without setting the path still
    // fails.
    std::string path = "unchanged";
    ASSERT_TRUE(OwnProgramPath(path));
    EXPECT_NE(path.find("win_update_platform_tests.exe"), std::string::npos) << path;
}

} // namespace
