// A fresh directory per test, made the current directory for the test's length, as the
// installation directory is while an update runs. Files are reached through the C runtime's
// narrow calls, the same way the launcher reaches them.
#pragma once

#include "update/version_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

class cScratchDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    static void WriteFileBytes(const std::string& path, const std::string& bytes);
    // The file's bytes, or "<missing>" when it cannot be opened.
    static std::string ReadFileBytes(const std::string& path);
    static bool IsDirectory(const std::string& path);
    static bool IsRegularFile(const std::string& path);
    // Names in the current directory, sorted; "." and ".." left out.
    static std::vector<std::string> ListDirectory(const std::string& path);

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_root;
};

bool operator==(const cVersionEntry& a, const cVersionEntry& b);
void PrintTo(const cVersionEntry& entry, std::ostream* out);
