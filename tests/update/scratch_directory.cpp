/*
 * Gives each test its own empty working directory and the file helpers to look into it. SetUp
 * moves the whole process there and TearDown moves it back, so the relative names that tests and
 * helpers use resolve inside the scratch directory. Because the current directory belongs to the
 * process, two such tests cannot run at once in threads of one process. The comparison and the
 * printer at the end let gtest compare and show version entries.
 */
#include "tests/update/scratch_directory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

void cScratchDirectoryTest::SetUp()
{
    m_previous = std::filesystem::current_path();
    std::random_device random;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // create_directories also accepts a directory that already exists, so only the clock and
    // random parts of the name make sure the test starts in an empty one.
    m_root = std::filesystem::temp_directory_path() /
             ("launcher-update-" + std::to_string(stamp) + "-" + std::to_string(random()));
    std::filesystem::create_directories(m_root);
    std::filesystem::current_path(m_root);
}

void cScratchDirectoryTest::TearDown()
{
    // Leave before removing: Windows does not delete a directory that is a process's current one.
    std::filesystem::current_path(m_previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

void cScratchDirectoryTest::WriteFileBytes(const std::string& path, const std::string& bytes)
{
    // Binary mode, or Windows would write each LF as CR LF.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A fatal assertion returns from this helper only; the calling test goes on.
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
}

std::string cScratchDirectoryTest::ReadFileBytes(const std::string& path)
{
#ifdef _WIN32
    // Opened as a reader that lets the file be replaced meanwhile: a test that watches a file
    // while the code under test moves a new text over it must not make that move fail.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &count, nullptr) && count > 0)
        bytes.append(buffer, count);
    CloseHandle(file);
    return bytes;
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "<missing>";
    std::string bytes;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, count);
    std::fclose(file);
    return bytes;
#endif
}

bool cScratchDirectoryTest::IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

bool cScratchDirectoryTest::IsRegularFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
}

std::vector<std::string> cScratchDirectoryTest::ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(path))
        names.push_back(item.path().filename().string());
    // Directory iteration has no specified order, and tests compare whole vectors.
    std::sort(names.begin(), names.end());
    return names;
}

bool operator==(const cVersionEntry& a, const cVersionEntry& b)
{
    return a.name == b.name && a.version == b.version && a.size == b.size;
}

void PrintTo(const cVersionEntry& entry, std::ostream* out)
{
    *out << "{" << ::testing::PrintToString(entry.name) << ", "
         << ::testing::PrintToString(entry.version) << ", " << entry.size << "}";
}
