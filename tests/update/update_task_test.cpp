// The update state machine on its own: Start and Ticks against a recording window, scripted
// jobs and recording platform steps, in a scratch directory that stands for the installation
// directory (the local list and the plan's directories are real files there). The tests read
// what the window was told; the words it shows for that are ui/update_texts.h's, tested there.
#include "update/update_task.h"

#include "net/download_result.h"
#include "tests/update/task_stand_ins.h"
#include "tests/update/scratch_directory.h"
#include "update/update_platform.h"

#include <gtest/gtest.h>

#include <cstring>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

const std::string LIST_URL = "127.0.0.1/WIN//version_list.txt";
// What the start-up hands an ordinary update: the installation directory entered.
const cUpdateStart IN_INSTALLATION{true, false};

// The case's label as the test's name.
template <class tCase> std::string CaseLabel(const ::testing::TestParamInfo<tCase>& tested)
{
    return tested.param.label;
}

class cUpdateTaskTest : public cScratchDirectoryTest
{
protected:
    void SetUp() override
    {
        cScratchDirectoryTest::SetUp();
        ResetSurroundings();
    }
    void TearDown() override
    {
        m_task.reset();
        ResetSurroundings();
        cScratchDirectoryTest::TearDown();
    }

    cUpdateTask& Task() { return *m_task; }
    std::vector<std::wstring>& Log() { return Surroundings().log; }
    std::vector<cJobRecord>& Jobs() { return Surroundings().jobs; }
    cScriptedJob& CurrentJob()
    {
        EXPECT_FALSE(Jobs().empty());
        EXPECT_EQ(Jobs().back().fate, eJobFate::RUNNING);
        return *Jobs().back().job;
    }

    // Start, then one tick that takes the server's list.
    void StartWithList(const std::string& list)
    {
        Task().Start(IN_INSTALLATION);
        CurrentJob().Complete(static_cast<int32_t>(list.size()), list);
        Task().Tick();
    }
    // The log from entry `first` on.
    std::vector<std::wstring> LogFrom(size_t first) const
    {
        const std::vector<std::wstring>& log = Surroundings().log;
        return std::vector<std::wstring>(log.begin() + static_cast<std::ptrdiff_t>(first),
                                         log.end());
    }
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            Task().Tick();
    }
    // A tick that reaches the end hands the end's disk steps to a thread of their own, which
    // asks for the tick that shows the end once they are done: that tick follows here.
    void TickThroughTheEnd()
    {
        const int asked = Surroundings().tickRequests.value;
        Task().Tick();
        AwaitTickRequestAfter(asked);
        Task().Tick();
    }
    // After a failure or the hand-over the task rests: later ticks tell the window nothing
    // and start no job.
    void ExpectTheTaskRests()
    {
        const size_t told = Log().size();
        const size_t jobs = Jobs().size();
        Ticks(3);
        EXPECT_EQ(LogFrom(told), std::vector<std::wstring>{});
        EXPECT_EQ(Jobs().size(), jobs);
    }
    // Waits, a few seconds at most, until the window has been asked for a tick more than
    // `asked` times.
    static void AwaitTickRequestAfter(int asked)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Surroundings().tickRequests.value == asked &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The local list's writer thread puts the text on the disk a moment after the tick that
    // handed it over: the file's bytes once they are `expected`, or what they are after a
    // few seconds.
    static std::string ListFileOnceItIs(const std::string& expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string bytes = ReadFileBytes("version_list.txt");
        while (bytes != expected && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            bytes = ReadFileBytes("version_list.txt");
        }
        return bytes;
    }
    // The file's bytes after a while in which no write may come: anything handed to the
    // writer would reach the disk within it.
    static std::string ListFileAfterAWhile()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return ReadFileBytes("version_list.txt");
    }

    // One download at a time, as the launcher has always fetched: the cases of several at
    // once and of several hosts build their own task.
    std::unique_ptr<cUpdateTask> m_task =
        std::make_unique<cUpdateTask>(RecordingWindow(), 1, std::vector<std::string>{"127.0.0.1"});
};

TEST_F(cUpdateTaskTest, StartShowsTheFirstStateAndFetchesTheListIntoMemory)
{
    Task().Start(IN_INSTALLATION);
    EXPECT_EQ(Log(), std::vector<std::wstring>{L"start"});
    ASSERT_EQ(Jobs().size(), 1u);
    EXPECT_EQ(Jobs()[0].request.url, LIST_URL);
    EXPECT_EQ(Jobs()[0].request.localPath, "");
    // Waiting for the list: ticks change nothing.
    const size_t before = Log().size();
    Ticks(3);
    EXPECT_EQ(LogFrom(before), std::vector<std::wstring>{});
    ASSERT_EQ(Jobs().size(), 1u);

    // The local list is read with the server's, on the list job's worker: one written after
    // Start still counts, and its file is up to date.
    WriteFileBytes("version_list.txt", "a.pak v1 2048\r\nb.pak v2 10\n");
    WriteFileBytes("a.pak", "x");
    CurrentJob().Complete(14, "a.pak v1 2048\n");
    TickThroughTheEnd();
    EXPECT_EQ(LogFrom(before), std::vector<std::wstring>{L"end"});
    EXPECT_EQ(Jobs().size(), 1u);
}

// Nothing to fetch: every entry up to date, or each one under 1 KiB (a total of 0).
struct cNothingToFetchCase
{
    const char* label;
    std::string remote;
};

class cNothingToFetchTest : public cUpdateTaskTest,
                            public ::testing::WithParamInterface<cNothingToFetchCase>
{
};

TEST_P(cNothingToFetchTest, GoesStraightToTheEndAndLeavesTheLocalList)
{
    // A launcher that runs as the downloaded copy (it could not take the old one's place)
    // does not fetch itself again; with nothing else to do, the update ends.
    Surroundings().runsAsLauncherDownload = true;
    const std::string local = "a.pak v1 4096\n";
    WriteFileBytes("version_list.txt", local);
    WriteFileBytes("a.pak", "x");
    Task().Start(IN_INSTALLATION);
    const size_t before = Log().size();
    // The tick that takes the list also starts the end: nothing in between waits.
    CurrentJob().Complete(static_cast<int32_t>(GetParam().remote.size()), GetParam().remote);
    TickThroughTheEnd();
    EXPECT_EQ(Jobs()[0].fate, eJobFate::DESTROYED);
    EXPECT_EQ(LogFrom(before), std::vector<std::wstring>{L"end"});
    Ticks(3);
    EXPECT_EQ(LogFrom(before).size(), 1u);
    EXPECT_EQ(Jobs().size(), 1u);
    EXPECT_EQ(ReadFileBytes("version_list.txt"), local);
}

const cNothingToFetchCase NOTHING_TO_FETCH_CASES[] = {
    {"UpToDate", "a.pak v1 4096\n"},
    {"LauncherLeftToTheNextStart", "a.pak v1 4096\nLauncher.exe v2 2048\n"},
};
INSTANTIATE_TEST_SUITE_P(Lists, cNothingToFetchTest, ::testing::ValuesIn(NOTHING_TO_FETCH_CASES),
                         CaseLabel<cNothingToFetchCase>);

// Files under 1 KiB each add nothing to the plan's total, and are fetched all the same; the
// bar then counts files.
TEST_F(cUpdateTaskTest, SmallFilesAreFetched)
{
    WriteFileBytes("version_list.txt", "a.pak v1 4096\n");
    WriteFileBytes("a.pak", "x");
    // One tick: the list, the plan of two small files (0 KiB) and the start of the first.
    StartWithList("a.pak v1 4096\nb.pak v1 1023\nc/d.pak v1 500\n");
    ASSERT_EQ(Jobs().size(), 2u);
    EXPECT_EQ(CurrentJob().m_request.localPath, "b.pak");
    CurrentJob().Complete(1023);
    size_t before = Log().size();
    Task().Tick();
    // A total of 0 KiB: the bar stands at the share of files done, 0 and then 50.
    EXPECT_EQ(LogFrom(before), (std::vector<std::wstring>{L"progress 0", L"download c/d.pak"}));
    EXPECT_EQ(ListFileOnceItIs("a.pak v1 4096\nb.pak v1 1023\n"), "a.pak v1 4096\nb.pak v1 1023\n");
    CurrentJob().Complete(500);
    before = Log().size();
    TickThroughTheEnd();
    EXPECT_EQ(LogFrom(before), (std::vector<std::wstring>{L"progress 50", L"end"}));
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "a.pak v1 4096\nb.pak v1 1023\nc/d.pak v1 500\n");
    Ticks(3);
    EXPECT_EQ(Jobs().size(), 3u);
}

// A local list that cannot be rewritten (here its temporary name is a folder) ends the update
// with the failure at the latest when the end would write it; the old list stays.
TEST_F(cUpdateTaskTest, FailedListRewriteIsReported)
{
    WriteFileBytes("version_list.txt", "old.pak v1 1\n");
    StartWithList("a.pak v1 2048\nb.pak v1 2048\n");
    ASSERT_TRUE(std::filesystem::create_directory("version_list.txt.new"));
    CurrentJob().Complete(2048);
    Task().Tick();
    const std::wstring notWritten = FailureEntry(eUpdateFailure::NOT_WRITTEN);
    if (Log().back() != notWritten)
    {
        CurrentJob().Complete(2048);
        TickThroughTheEnd();
    }
    EXPECT_EQ(Log().back(), notWritten);
    ExpectTheTaskRests();
    for (const std::wstring& entry : Log())
        EXPECT_NE(entry, L"end") << "the end shown over a list that was not written";
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "old.pak v1 1\n");
}

// Memory running out anywhere in a tick ends with the failure told, not a vanished window.
TEST_F(cUpdateTaskTest, OutOfMemoryInATickIsReported)
{
    Task().Start(IN_INSTALLATION);
    CurrentJob().m_outOfMemory = true;
    Surroundings().whileErrorBoxOpen = [this] { Ticks(3); };
    const size_t before = Log().size();
    Task().Tick();
    EXPECT_EQ(LogFrom(before),
              std::vector<std::wstring>{FailureEntry(eUpdateFailure::OUT_OF_MEMORY)});
    EXPECT_EQ(Jobs().back().fate, eJobFate::ABANDONED);
    ExpectTheTaskRests();
}

TEST_F(cUpdateTaskTest, FetchesEachPlannedFileAndRecordsItAtOnce)
{
    WriteFileBytes("version_list.txt", "c.pak v0 1\n");
    // One tick: the list, the plan (with its directories) and the start of the first file.
    StartWithList("dir/a%20b.pak v2 2048\nc.pak v1 4096\n");
    EXPECT_TRUE(IsDirectory("dir"));
    ASSERT_EQ(Jobs().size(), 2u);
    EXPECT_EQ(Jobs()[1].request.url, "127.0.0.1/WIN/dir/a%20b.pak");
    EXPECT_EQ(Jobs()[1].request.localPath, "dir/a b.pak");
    EXPECT_EQ(Log().back(), L"download dir/a b.pak");

    // Received bytes, not the listed size, are recorded; an entry new to the local list goes
    // to its end, a known one keeps its place. The commit and the next start share a tick;
    // the first file reaches the list file at once. The bar: 2 KiB received of 6 planned.
    CurrentJob().Complete(3000);
    size_t before = Log().size();
    Task().Tick();
    EXPECT_EQ(LogFrom(before), (std::vector<std::wstring>{L"progress 33", L"download c.pak"}));
    EXPECT_EQ(Jobs()[1].fate, eJobFate::DESTROYED);
    EXPECT_EQ(ListFileOnceItIs("c.pak v0 1\ndir/a%20b.pak v2 3000\n"),
              "c.pak v0 1\ndir/a%20b.pak v2 3000\n");
    ASSERT_EQ(Jobs().size(), 3u);
    EXPECT_EQ(Jobs()[2].request.url, "127.0.0.1/WIN/c.pak");
    EXPECT_EQ(Jobs()[2].request.localPath, "c.pak");
    EXPECT_EQ(Jobs()[2].request.version, "v1");
    EXPECT_EQ(Jobs()[2].request.listedSize, 4096u);
    // 2 KiB are done: with 1 KiB of the second file, 3 of 6.
    CurrentJob().m_contentLength = 4096;
    CurrentJob().m_received = 1024;
    before = Log().size();
    Task().Tick();
    EXPECT_EQ(LogFrom(before), std::vector<std::wstring>{L"progress 50"});

    // The last commit and the end's start in one tick; the end writes what is pending.
    CurrentJob().Complete(4096);
    before = Log().size();
    TickThroughTheEnd();
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "c.pak v1 4096\ndir/a%20b.pak v2 3000\n");
    EXPECT_EQ(LogFrom(before), (std::vector<std::wstring>{L"progress 100", L"end"}));
    EXPECT_EQ(Jobs().size(), 3u);
    // Every job was told how to call for the next tick, and called once as it ended; so did
    // the end's thread.
    EXPECT_EQ(Surroundings().tickRequests.value, 4);
}

// Files finished within the write interval wait for the next write, or for the way out: the
// end, a failure or the window closing.
TEST_F(cUpdateTaskTest, FinishedFilesReachTheListBeforeEveryWayOut)
{
    StartWithList("a.pak v1 2048\nb.pak v1 2048\nc.pak v1 2048\n");
    CurrentJob().Complete(2048);
    Task().Tick();
    EXPECT_EQ(ListFileOnceItIs("a.pak v1 2048\n"), "a.pak v1 2048\n");
    CurrentJob().Complete(2048);
    Task().Tick();
    // Within the interval of the first write: b.pak is pending, the file is as it was.
    EXPECT_EQ(ListFileAfterAWhile(), "a.pak v1 2048\n");

    std::string atTheBox;
    Surroundings().whileErrorBoxOpen = [&] { atTheBox = ReadFileBytes("version_list.txt"); };
    CurrentJob().m_error = 10054;
    Task().Tick();
    EXPECT_EQ(atTheBox, "a.pak v1 2048\nb.pak v1 2048\n");
}

// The end's disk steps (the kept release, retired files, the part folder, the last list
// write) wait on the disk on a thread of their own: while the disk holds them, ticks return at
// once and show nothing; the end shows at the tick its thread asks for.
TEST_F(cUpdateTaskTest, TheEndWaitsOnTheDiskOffTheDialogsThread)
{
    std::promise<void> diskAnswers;
    const std::shared_future<void> answered = diskAnswers.get_future().share();
    std::atomic<bool> held{false};
    // Bounded, so that an end taken on the ticking thread fails the checks below instead of
    // hanging the test.
    Surroundings().whileRemovingFolder = [&]
    {
        held = true;
        answered.wait_for(std::chrono::seconds(2));
    };
    StartWithList("a.pak v1 2048\n");
    CurrentJob().Complete(2048);
    Task().Tick();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!held && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(held) << "the end's steps never ran";
    Ticks(3);
    for (const std::wstring& entry : Log())
        EXPECT_NE(entry, L"end") << "the end shown before its disk steps were done";
    const int asked = Surroundings().tickRequests.value;
    diskAnswers.set_value();
    AwaitTickRequestAfter(asked);
    Task().Tick();
    EXPECT_EQ(Log().back(), L"end");
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "a.pak v1 2048\n");
}

TEST_F(cUpdateTaskTest, ClosingTheWindowKeepsTheFinishedFiles)
{
    StartWithList("a.pak v1 2048\nb.pak v1 2048\nc.pak v1 2048\n");
    CurrentJob().Complete(2048);
    Task().Tick();
    EXPECT_EQ(ListFileOnceItIs("a.pak v1 2048\n"), "a.pak v1 2048\n");
    CurrentJob().Complete(2048);
    Task().Tick();
    EXPECT_EQ(ListFileAfterAWhile(), "a.pak v1 2048\n");
    m_task.reset();
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "a.pak v1 2048\nb.pak v1 2048\n");
    EXPECT_EQ(Jobs().back().fate, eJobFate::ABANDONED);
}

// The progress after the first file of a plan of two: (received KiB of the current file +
// KiB done) * 100 / total KiB, remainders dropped, at most 100.
struct cProgressCase
{
    const char* label;
    uint32_t firstListed;
    uint32_t secondListed;
    int32_t firstReceived; // the first file's completed length
    int32_t secondReceived;
    uint32_t position;
};

class cProgressTest : public cUpdateTaskTest, public ::testing::WithParamInterface<cProgressCase>
{
};

TEST_P(cProgressTest, MovesTheBarByWholeKiB)
{
    const cProgressCase& c = GetParam();
    StartWithList("a.pak v1 " + std::to_string(c.firstListed) + "\nb.pak v1 " +
                  std::to_string(c.secondListed) + "\n");
    Ticks(2);
    CurrentJob().Complete(c.firstReceived);
    Ticks(2);
    ASSERT_EQ(Jobs().size(), 3u);
    CurrentJob().m_contentLength = c.secondListed == 0 ? 1 : static_cast<int32_t>(c.secondListed);
    CurrentJob().m_received = c.secondReceived;
    const size_t before = Log().size();
    Task().Tick();
    EXPECT_EQ(LogFrom(before),
              (std::vector<std::wstring>{L"progress " + std::to_wstring(c.position)}));
}

const cProgressCase PROGRESS_CASES[] = {
    {"Example", 100 * 1024, 200 * 1024, 100 * 1024, 150 * 1024, 83},
    {"UnderOneKiBAddsNothing", 1024, 2048, 1024, 1023, 33},
    {"DoneCountsReceivedNotListed", 100 * 1024, 200 * 1024, 200 * 1024, 0, 66},
    {"DoneDropsEachRemainder", 1024, 1024, 2047, 0, 50},
    // Files larger than listed fill the bar; it stops there.
    {"LargerThanListedFillsTheBar", 1024, 1024, 1024, 5 * 1024, 100},
    {"FarLargerThanListedStaysFull", 1024, 1024, 1024, 1000 * 1024, 100},
};
INSTANTIATE_TEST_SUITE_P(Figures, cProgressTest, ::testing::ValuesIn(PROGRESS_CASES),
                         CaseLabel<cProgressCase>);

// The positions the bar was set to, from log entry `first` on.
std::vector<uint32_t> ProgressFrom(const std::vector<std::wstring>& log, size_t first)
{
    std::vector<uint32_t> positions;
    const std::wstring prefix = L"progress ";
    for (size_t i = first; i < log.size(); ++i)
        if (log[i].compare(0, prefix.size(), prefix) == 0)
            positions.push_back(static_cast<uint32_t>(std::stoul(log[i].substr(prefix.size()))));
    return positions;
}

// A volume whose file system stops at 4 GiB - 1 (FAT32) cannot hold a listed file of 4 GiB:
// the box says so before anything is fetched or created, and nothing else changes. Sizes
// up to 4 GiB - 1 fit, and a volume of another file system takes any size.
TEST_F(cUpdateTaskTest, AVolumeThatCannotHoldAListedFileIsToldFirst)
{
    const struct
    {
        const char* fileSystem;
        const char* bigSize;
        bool refused;
    } cases[] = {
        {"FAT32", "4294967296", true},  {"FAT", "9223372036854775807", true},
        {"FAT32", "4294967295", false}, {"exFAT", "4294967296", false},
        {"NTFS", "5368709120", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.fileSystem) + " " + c.bigSize);
        m_task.reset();
        ResetSurroundings();
        Surroundings().fileSystem = c.fileSystem;
        m_task = std::make_unique<cUpdateTask>(RecordingWindow(), 1,
                                               std::vector<std::string>{"127.0.0.1"});
        std::filesystem::remove_all("data");
        WriteFileBytes("version_list.txt", "old.pak v1 1\n");
        StartWithList(std::string("small.pak v1 2048\ndata/big.pak v1 ") + c.bigSize + "\n");
        if (c.refused)
        {
            ASSERT_FALSE(Log().empty());
            EXPECT_EQ(Log().back(),
                      L"failure volume too small " +
                          std::wstring(c.fileSystem, c.fileSystem + std::strlen(c.fileSystem)) +
                          L" data/big.pak");
            ExpectTheTaskRests();
            EXPECT_EQ(Jobs().size(), 1u) << "only the list was fetched";
            EXPECT_FALSE(std::filesystem::exists("data")) << "no folder made";
        }
        else
        {
            ASSERT_EQ(Jobs().size(), 2u);
            EXPECT_EQ(CurrentJob().m_request.localPath, "small.pak");
            EXPECT_TRUE(std::filesystem::is_directory("data"));
        }
        EXPECT_EQ(ReadFileBytes("version_list.txt"), "old.pak v1 1\n");
        m_task.reset();
    }
}

// A plan of 60 GiB: KiB counts times 100 pass 2^32 from about 40 GiB on, where 32-bit
// arithmetic would wrap and send the bar back to the start. Here it only grows, to 100.
TEST_F(cUpdateTaskTest, TheBarOnlyGrowsOverAPlanOfManyGiB)
{
    const int32_t SIZE = 2147482624; // 2 GiB - 1 KiB, within the job's length
    const int FILES = 30;
    std::string list;
    for (int i = 0; i < FILES; ++i)
        list += "f" + std::to_string(i) + ".pak v1 " + std::to_string(SIZE) + "\n";
    StartWithList(list);
    const size_t before = Log().size();
    std::vector<uint32_t> halfway;
    for (int i = 0; i < FILES; ++i)
    {
        ASSERT_EQ(CurrentJob().m_request.localPath, "f" + std::to_string(i) + ".pak");
        CurrentJob().m_contentLength = SIZE;
        CurrentJob().m_received = SIZE / 2;
        Task().Tick();
        halfway.push_back(ProgressFrom(Log(), before).back());
        CurrentJob().Complete(SIZE);
        if (i + 1 < FILES)
            Task().Tick();
    }
    TickThroughTheEnd();
    const std::vector<uint32_t> positions = ProgressFrom(Log(), before);
    ASSERT_FALSE(positions.empty());
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GE(positions[i], positions[i - 1]) << "the bar moved back at step " << i;
    EXPECT_EQ(positions.back(), 100u);
    // Halfway through file i: (i + 1/2) of 30 files, remainders dropped.
    const uint64_t fileKiB = uint64_t(SIZE) >> 10;
    for (int i = 0; i < FILES; ++i)
        EXPECT_EQ(halfway[static_cast<size_t>(i)],
                  (uint64_t(i) * fileKiB + (fileKiB >> 1)) * 100 / (FILES * fileKiB))
            << "file " << i;
}

// A download that starts over (on the next host, or a patch that falls back to the whole
// file) counts its bytes again from 0; the bar stays where it was until they pass it.
TEST_F(cUpdateTaskTest, ADownloadThatStartsOverDoesNotMoveTheBarBack)
{
    StartWithList("a.pak v1 102400\n");
    CurrentJob().m_contentLength = 102400;
    const size_t before = Log().size();
    for (const int32_t received : {51200, 10240, 61440})
    {
        CurrentJob().m_received = received;
        Task().Tick();
    }
    EXPECT_EQ(ProgressFrom(Log(), before), (std::vector<uint32_t>{50, 50, 60}));
}

// A response that announces a length of 0 never completes: the task waits for good.
TEST_F(cUpdateTaskTest, ZeroLengthListNeverCompletes)
{
    Task().Start(IN_INSTALLATION);
    CurrentJob().Complete(0);
    const size_t before = Log().size();
    Ticks(20);
    EXPECT_EQ(LogFrom(before), std::vector<std::wstring>{});
    ASSERT_EQ(Jobs().size(), 1u);
    EXPECT_EQ(Jobs().back().fate, eJobFate::RUNNING);
}

TEST_F(cUpdateTaskTest, ZeroLengthFileFreezesTheProgress)
{
    StartWithList("a.pak v1 4096\n");
    Ticks(2);
    CurrentJob().Complete(0);
    const size_t before = Log().size();
    Ticks(5);
    EXPECT_EQ(LogFrom(before), std::vector<std::wstring>(5, L"progress 0"));
    ASSERT_EQ(Jobs().size(), 2u);
    EXPECT_EQ(Jobs().back().fate, eJobFate::RUNNING);
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "<missing>");
}

// A new launcher is fetched first, under ".tmp", and restarted by its full path; the update
// goes on with the next entry only when the restart could not be started.
struct cRestartCase
{
    const char* label;
    bool started;
};

class cRestartTest : public cUpdateTaskTest, public ::testing::WithParamInterface<cRestartCase>
{
};

TEST_P(cRestartTest, RestartsTheNewLauncher)
{
    Surroundings().runCommandLine = GetParam().started;
    StartWithList("b.pak v1 2048\nLauncher.exe v2 2048\n");
    ASSERT_EQ(Jobs().size(), 2u);
    EXPECT_EQ(Jobs()[1].request.url, "127.0.0.1/WIN/Launcher.exe");
    EXPECT_EQ(Jobs()[1].request.localPath, "Launcher.exe.tmp");
    EXPECT_EQ(Log().back(), L"download Launcher.exe");

    CurrentJob().Complete(2048);
    const size_t before = Log().size();
    Task().Tick();
    // The local list names the new launcher only once it is in place: the new launcher
    // records itself from the entry left beside it, which a launcher that cannot start
    // does not keep.
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "<missing>");
    EXPECT_EQ(ReadFileBytes("Launcher.exe.tmp.list"),
              GetParam().started ? "Launcher.exe v2 2048\n" : "<missing>");
    const std::string restart = "run \"" + FullPathOf("Launcher.exe.tmp") + "\" /pause";
    std::vector<std::wstring> expected = {L"progress 50",
                                          std::wstring(restart.begin(), restart.end())};
    // Started: this run is over, and its window closes for the new launcher's. Not started:
    // the update goes on with the next entry in the same tick.
    expected.push_back(GetParam().started ? L"hand over" : L"download b.pak");
    EXPECT_EQ(LogFrom(before), expected);
    ASSERT_EQ(Jobs().size(), GetParam().started ? 2u : 3u);
    EXPECT_EQ(Jobs().back().request.localPath, GetParam().started ? "Launcher.exe.tmp" : "b.pak");
    if (GetParam().started)
        ExpectTheTaskRests();
}

const cRestartCase RESTART_CASES[] = {{"Started", true}, {"NotStarted", false}};
INSTANTIATE_TEST_SUITE_P(Launches, cRestartTest, ::testing::ValuesIn(RESTART_CASES),
                         CaseLabel<cRestartCase>);

TEST_F(cUpdateTaskTest, OtherLauncherSpellingsAreOrdinaryFiles)
{
    StartWithList("tools/launcher.exe v1 2048\nbin/Launcher.exe v1 2048\n");
    EXPECT_EQ(Jobs().back().request.localPath, "tools/launcher.exe");
    CurrentJob().Complete(2048);
    Task().Tick();
    EXPECT_EQ(Jobs().back().request.localPath, "bin/Launcher.exe");
    CurrentJob().Complete(2048);
    TickThroughTheEnd();
    for (const std::wstring& entry : Log())
        EXPECT_NE(entry.rfind(L"run ", 0), 0u) << "restarted for a look-alike";
    EXPECT_EQ(Log().back(), L"end");
}

// Each result code reaches the window with the host, in the list's download and in a file's;
// the failure is told once although ticks keep coming while the player reads, and the task
// rests after it. Which text each code shows is ui/update_texts.h's table.
struct cJobErrorCase
{
    const char* label;
    bool duringFile;
    int32_t code;
};

class cJobErrorTest : public cUpdateTaskTest, public ::testing::WithParamInterface<cJobErrorCase>
{
};

TEST_P(cJobErrorTest, TellsTheCodeOnceAndRests)
{
    const cJobErrorCase& c = GetParam();
    Task().Start(IN_INSTALLATION);
    if (c.duringFile)
    {
        CurrentJob().Complete(14, "a.pak v1 4096\n");
        Ticks(3);
        ASSERT_EQ(Jobs().size(), 2u);
    }
    Surroundings().whileErrorBoxOpen = [this] { Ticks(3); };
    CurrentJob().m_error = c.code;
    const size_t before = Log().size();
    Task().Tick();
    EXPECT_EQ(LogFrom(before), std::vector<std::wstring>{
                                   FailureEntry(eUpdateFailure::DOWNLOAD, c.code, "127.0.0.1")});
    EXPECT_EQ(Jobs().back().fate, eJobFate::ABANDONED);
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "<missing>");
    ExpectTheTaskRests();
}

const cJobErrorCase JOB_ERROR_CASES[] = {
    {"Socket", false, 1},         {"Resolve", false, 2},          {"Connect", false, 3},
    {"Status", false, 4},         {"ReceiveReset", false, 10054}, {"FileShort", true, 20002},
    {"FileNegative", true, -7},   {"FileSocket", true, 1},        {"Timeout", false, 20009},
    {"FileTimeout", true, 20009}, {"Length", false, 20001},
};
INSTANTIATE_TEST_SUITE_P(Codes, cJobErrorTest, ::testing::ValuesIn(JOB_ERROR_CASES),
                         CaseLabel<cJobErrorCase>);

TEST_F(cUpdateTaskTest, MissingInstallDirectoryFetchesNothingAndReportsIt)
{
    WriteFileBytes("version_list.txt", "a.pak v1 4096\n");
    Task().Start(cUpdateStart{false, false});
    EXPECT_EQ(Log(), std::vector<std::wstring>{L"start"});
    EXPECT_TRUE(Jobs().empty());
    Surroundings().whileErrorBoxOpen = [this] { Ticks(2); };
    Task().Tick();
    EXPECT_EQ(Log(), (std::vector<std::wstring>{
                         L"start", FailureEntry(eUpdateFailure::INSTALLATION_MISSING)}));
    ExpectTheTaskRests();
    // Nothing was read or written: the task that goes leaves the list as it was.
    m_task.reset();
    EXPECT_TRUE(Jobs().empty());
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "a.pak v1 4096\n");
}

TEST_F(cUpdateTaskTest, ListLeavingTheInstallationIsRefusedWhole)
{
    StartWithList("new/a.pak v1 4096\n../b.pak v1 4096\n");
    EXPECT_EQ(Log(), (std::vector<std::wstring>{
                         L"start", FailureEntry(eUpdateFailure::LIST_LEAVES_INSTALLATION)}));
    EXPECT_FALSE(IsDirectory("new"));
}

TEST_F(cUpdateTaskTest, EndingTheTaskAbandonsARunningJob)
{
    StartWithList("a.pak v1 4096\n");
    Ticks(2);
    ASSERT_EQ(Jobs().size(), 2u);
    m_task.reset();
    EXPECT_EQ(Jobs()[0].fate, eJobFate::DESTROYED);
    EXPECT_EQ(Jobs()[1].fate, eJobFate::ABANDONED);
}

} // namespace

// Several downloads at once and several update hosts: the task built with its own settings.
class cParallelTaskTest : public cUpdateTaskTest
{
protected:
    void Use(size_t connections, std::vector<std::string> hosts)
    {
        m_task = std::make_unique<cUpdateTask>(RecordingWindow(), connections, std::move(hosts));
    }
    // The jobs of the plan's files, in the order they were started.
    std::vector<cJobRecord*> FileJobs()
    {
        std::vector<cJobRecord*> files;
        for (cJobRecord& record : Jobs())
            if (!record.request.localPath.empty())
                files.push_back(&record);
        return files;
    }
    std::vector<std::string> StartedUrls()
    {
        std::vector<std::string> urls;
        for (cJobRecord* record : FileJobs())
            urls.push_back(record->request.url);
        return urls;
    }
};

TEST_F(cParallelTaskTest, RunsUpToTheSlotsInPlanOrderAndRecordsInFinishingOrder)
{
    Use(3, {"127.0.0.1"});
    StartWithList("a.pak v1 2048\nb.pak v1 2048\nc.pak v1 2048\nd.pak v1 2048\n");
    EXPECT_EQ(StartedUrls(), (std::vector<std::string>{"127.0.0.1/WIN/a.pak", "127.0.0.1/WIN/b.pak",
                                                       "127.0.0.1/WIN/c.pak"}));
    // The bar counts what the running downloads have received besides what is done.
    FileJobs()[0]->job->m_received = 1024;
    FileJobs()[2]->job->m_received = 2047;
    size_t before = Log().size();
    Task().Tick();
    EXPECT_EQ(LogFrom(before), (std::vector<std::wstring>{L"progress 25"}));

    // c finishes first: it is listed first, and d takes its slot.
    FileJobs()[2]->job->Complete(2048);
    Task().Tick();
    EXPECT_EQ(ListFileOnceItIs("c.pak v1 2048\n"), "c.pak v1 2048\n");
    EXPECT_EQ(FileJobs()[2]->fate, eJobFate::DESTROYED);
    ASSERT_EQ(FileJobs().size(), 4u);
    EXPECT_EQ(FileJobs()[3]->request.url, "127.0.0.1/WIN/d.pak");

    for (size_t i : {3u, 1u, 0u})
        FileJobs()[i]->job->Complete(2048);
    before = Log().size();
    TickThroughTheEnd();
    EXPECT_EQ(LogFrom(before).back(), L"end");
    EXPECT_EQ(ReadFileBytes("version_list.txt"),
              "c.pak v1 2048\na.pak v1 2048\nb.pak v1 2048\nd.pak v1 2048\n");
    EXPECT_EQ(FileJobs().size(), 4u);
}

TEST_F(cParallelTaskTest, TheNewLauncherComesAloneAndFirst)
{
    Use(4, {"127.0.0.1"});
    StartWithList("a.pak v1 2048\nLauncher.exe v2 4096\nb.pak v1 2048\n");
    ASSERT_EQ(FileJobs().size(), 1u);
    EXPECT_EQ(FileJobs()[0]->request.localPath, "Launcher.exe.tmp");
    Ticks(2);
    EXPECT_EQ(FileJobs().size(), 1u);
    // The restart could not be started: the rest of the plan follows, side by side.
    Surroundings().runCommandLine = false;
    FileJobs()[0]->job->Complete(4096);
    Task().Tick();
    EXPECT_EQ(StartedUrls(),
              (std::vector<std::string>{"127.0.0.1/WIN/Launcher.exe", "127.0.0.1/WIN/a.pak",
                                        "127.0.0.1/WIN/b.pak"}));
}

// The first failure ends the update with that download's code and host; the others are
// stopped, and what finished before is listed, also a download that completed before its stop.
TEST_F(cParallelTaskTest, TheFirstFailureStopsTheOthersAndKeepsWhatFinished)
{
    Use(4, {"127.0.0.1"});
    StartWithList("a.pak v1 2048\nb.pak v1 2048\nc.pak v1 2048\nd.pak v1 2048\n");
    FileJobs()[0]->job->Complete(2048);
    Task().Tick();
    FileJobs()[3]->job->m_finished = true;
    FileJobs()[3]->job->m_contentLength = 2048;
    FileJobs()[3]->job->m_received = 2048;
    FileJobs()[2]->job->m_error = 10054;
    std::string atTheBox;
    Surroundings().whileErrorBoxOpen = [&]
    {
        atTheBox = ReadFileBytes("version_list.txt");
        Ticks(2);
    };
    const size_t before = Log().size();
    Task().Tick();
    EXPECT_EQ(LogFrom(before), std::vector<std::wstring>{
                                   FailureEntry(eUpdateFailure::DOWNLOAD, 10054, "127.0.0.1")});
    EXPECT_EQ(atTheBox, "a.pak v1 2048\n");
    EXPECT_TRUE(FileJobs()[1]->stopped);
    EXPECT_FALSE(FileJobs()[3]->stopped);
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "a.pak v1 2048\nd.pak v1 2048\n");
    EXPECT_EQ(FileJobs().size(), 4u);
}

TEST_F(cParallelTaskTest, ClosingTheWindowStopsTheRunningDownloads)
{
    Use(2, {"127.0.0.1"});
    StartWithList("a.pak v1 2048\nb.pak v1 2048\nc.pak v1 2048\n");
    FileJobs()[1]->job->Complete(2048);
    Task().Tick();
    m_task.reset();
    EXPECT_TRUE(FileJobs()[0]->stopped);
    EXPECT_TRUE(FileJobs()[2]->stopped);
    EXPECT_EQ(FileJobs()[0]->fate, eJobFate::ABANDONED);
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "b.pak v1 2048\n");
}

// Which failures move the update to the next host, which host each later download uses, and
// when the failure is told, with the host that gave it.
struct cHostCase
{
    const char* label;
    bool duringList; // the list's job fails, else the first file's
    int32_t code;
    bool nextHostTakesOver;
    bool throughProxy = false;
};

class cHostTest : public cParallelTaskTest, public ::testing::WithParamInterface<cHostCase>
{
};

TEST_P(cHostTest, FailsOverOnlyWhenAnotherHostMayDoBetter)
{
    const cHostCase& c = GetParam();
    Use(2, {"cdn.example", "origin.example"});
    Task().Start(IN_INSTALLATION);
    const std::string list = "a.pak v1 2048\nb.pak v1 2048\nc.pak v1 2048\n";
    // The proxy cases' downloads went through the player's proxy, which the failure names.
    const std::string proxy = c.throughProxy ? "proxy.example:3128" : "";
    if (c.duringList)
    {
        CurrentJob().m_proxyName = proxy;
        CurrentJob().m_error = c.code;
    }
    else
    {
        CurrentJob().Complete(static_cast<int32_t>(list.size()), list);
        Task().Tick();
        FileJobs()[0]->job->m_proxyName = proxy;
        FileJobs()[0]->job->m_error = c.code;
    }
    const size_t before = Log().size();
    Task().Tick();
    if (!c.nextHostTakesOver)
    {
        EXPECT_EQ(LogFrom(before).front(),
                  FailureEntry(eUpdateFailure::DOWNLOAD, c.code, "cdn.example", proxy));
        return;
    }
    for (const std::wstring& told : LogFrom(before))
        EXPECT_NE(told.rfind(L"failure ", 0), 0u) << "a failure although another host is left";
    if (c.duringList)
    {
        EXPECT_EQ(Jobs().back().request.url, "origin.example/WIN//version_list.txt");
        CurrentJob().Complete(static_cast<int32_t>(list.size()), list);
        Task().Tick();
        EXPECT_EQ(StartedUrls(), (std::vector<std::string>{"origin.example/WIN/a.pak",
                                                           "origin.example/WIN/b.pak"}));
        return;
    }
    // The failed file again, on the next host, before any file not yet started; the download
    // still running on the failed host goes on there.
    EXPECT_EQ(StartedUrls(),
              (std::vector<std::string>{"cdn.example/WIN/a.pak", "cdn.example/WIN/b.pak",
                                        "origin.example/WIN/a.pak"}));
    EXPECT_EQ(FileJobs()[0]->fate, eJobFate::DESTROYED);
    // The second host failing too leaves none: its failure is told.
    FileJobs()[2]->job->m_proxyName = proxy;
    FileJobs()[2]->job->m_error = c.code;
    Task().Tick();
    EXPECT_EQ(Log().back(),
              FailureEntry(eUpdateFailure::DOWNLOAD, c.code, "origin.example", proxy));
}

// What each download is held to, decided by its listed tag alone: a tag of make-version-list's
// form (32 lower-case hexadecimal digits, the start of the file's SHA-256) names the bytes, so
// the body must be those bytes at exactly the listed size; a tag set by hand names none, and
// the file is taken at the length received. Without a signing key no tag counts as signed, and
// a large file's unsigned map may be used.
TEST_F(cParallelTaskTest, EachFileIsHeldToWhatItsTagNames)
{
    struct cCase
    {
        const char* name;
        const char* tag;
        uint32_t size;
        bool verified;
    };
    const cCase cases[] = {
        {"tool.pak", "ba7816bf8f01cfea414140de5dae2223", 3, true},
        {"hand.pak", "v1", 2048, false},
        {"upper.pak", "BA7816BF8F01CFEA414140DE5DAE2223", 2048, false},
        {"short.pak", "ba7816bf8f01cfea414140de5dae222", 2048, false},
        {"not-hex.pak", "ba7816bf8f01cfea414140de5dae222g", 2048, false},
        {"large.pak", "0123456789abcdef0123456789abcdef", 8u << 20, true},
    };
    std::string list;
    for (const cCase& c : cases)
        list += std::string(c.name) + " " + c.tag + " " + std::to_string(c.size) + "\n";
    WriteFileBytes("large.pak", "an old copy");
    Use(8, {"127.0.0.1"});
    StartWithList(list);
    ASSERT_EQ(FileJobs().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const cCase& c = cases[i];
        const cDownloadRequest& request = FileJobs()[i]->request;
        EXPECT_EQ(request.localPath, c.name);
        EXPECT_EQ(request.verifyBody, c.verified) << c.name;
        EXPECT_FALSE(request.tagSigned) << c.name;
        EXPECT_FALSE(request.verifyBlocks) << c.name;
        EXPECT_EQ(request.listedSize, c.size) << c.name;
        if (!c.verified)
            continue;
        std::array<uint8_t, 16> expected{};
        for (size_t b = 0; b < expected.size(); ++b)
            expected[b] =
                static_cast<uint8_t>(std::stoi(std::string(c.tag + 2 * b, 2), nullptr, 16));
        EXPECT_EQ(request.signedDigest, expected) << c.name;
    }
    EXPECT_EQ(FileJobs().back()->request.blockMapUrl, "127.0.0.1/BLOCKMAP/large.pak");
}

// A tree that serves its files under their digests (its file of digest paths read) has each
// file whose tag is a digest fetched there, and each block map under the map's digest; a file
// whose tag was set by hand, and every file of a tree without the file (or with one that
// cannot be read), by name.
TEST_F(cParallelTaskTest, TheTreesDigestPathsAreFetched)
{
    const std::string mapHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const std::string list = "tool.pak ba7816bf8f01cfea414140de5dae2223 3\nhand.pak v1 2048\n"
                             "large.pak 0123456789abcdef0123456789abcdef 8388608\n";
    const struct
    {
        const char* what;
        std::optional<std::string> paths;
        std::vector<std::string> urls;
        std::string mapUrl;
    } cases[] = {
        {"digest paths",
         "varnobee-paths 1\nmap-sha256 large.pak " + mapHex + "\n",
         {"127.0.0.1/SHA256/ba7816bf8f01cfea414140de5dae2223", "127.0.0.1/WIN/hand.pak",
          "127.0.0.1/SHA256/0123456789abcdef0123456789abcdef"},
         "127.0.0.1/SHA256/00112233445566778899aabbccddeeff"},
        {"digest paths, no map line",
         std::string("varnobee-paths 1\n"),
         {"127.0.0.1/SHA256/ba7816bf8f01cfea414140de5dae2223", "127.0.0.1/WIN/hand.pak",
          "127.0.0.1/SHA256/0123456789abcdef0123456789abcdef"},
         "127.0.0.1/BLOCKMAP/large.pak"},
        {"no such file (an older tree)",
         std::nullopt,
         {"127.0.0.1/WIN/tool.pak", "127.0.0.1/WIN/hand.pak", "127.0.0.1/WIN/large.pak"},
         "127.0.0.1/BLOCKMAP/large.pak"},
        {"a file that cannot be read",
         std::string("varnobee-paths 2\n"),
         {"127.0.0.1/WIN/tool.pak", "127.0.0.1/WIN/hand.pak", "127.0.0.1/WIN/large.pak"},
         "127.0.0.1/BLOCKMAP/large.pak"},
    };
    for (const auto& c : cases)
    {
        m_task.reset();
        ResetSurroundings();
        Surroundings().digestPaths = c.paths;
        WriteFileBytes("large.pak", "an old copy");
        Use(8, {"127.0.0.1"});
        StartWithList(list);
        EXPECT_EQ(Surroundings().pathsRequests,
                  std::vector<std::string>{"127.0.0.1/WIN//version_list.txt.paths"})
            << c.what;
        EXPECT_EQ(StartedUrls(), c.urls) << c.what;
        ASSERT_EQ(FileJobs().size(), 3u) << c.what;
        EXPECT_EQ(FileJobs()[2]->request.blockMapUrl, c.mapUrl) << c.what;
    }
}

const cHostCase HOST_CASES[] = {
    {"ListRefused", true, SF_ERROR_CONNECT, true},
    {"ListUnavailable", true, SF_ERROR_SERVER_STATUS, true},
    {"ListTimeLimit", true, SF_ERROR_TIMEOUT, true},
    {"ListUnknownHost", true, SF_ERROR_RESOLVE, true},
    {"ListCutShort", true, SF_ERROR_SHORT, true},
    {"ListForbidden", true, SF_ERROR_STATUS, true},
    {"ListUnreadableLength", true, SF_ERROR_LENGTH, true},
    {"ListWithoutSocket", true, SF_ERROR_SOCKET, false},
    {"ListWithoutMemory", true, SF_ERROR_MEMORY, false},
    {"FileRefused", false, SF_ERROR_CONNECT, true},
    {"FileMissing", false, SF_ERROR_NOT_FOUND, true},
    {"FileUnavailable", false, SF_ERROR_SERVER_STATUS, true},
    {"FileTimeLimit", false, SF_ERROR_TIMEOUT, true},
    {"FileForbidden", false, SF_ERROR_STATUS, false},
    {"FileReset", false, 10054, false},
    {"FileDigest", false, SF_ERROR_DIGEST, false},
    // Through the player's proxy: only a host the proxy cannot reach is given up for another;
    // a proxy that cannot be reached, refuses or wants a sign-in ends the update at once.
    {"ListProxyUnreachable", true, SF_ERROR_PROXY_CONNECT, false, true},
    {"ListProxySignIn", true, SF_ERROR_PROXY_AUTH, false, true},
    {"FileProxyRefused", false, SF_ERROR_PROXY_REFUSED, false, true},
    {"FileProxyGateway", false, SF_ERROR_PROXY_GATEWAY, true, true},
    {"FileStatusThroughProxy", false, SF_ERROR_STATUS, false, true},
};
INSTANTIATE_TEST_SUITE_P(Codes, cHostTest, ::testing::ValuesIn(HOST_CASES), CaseLabel<cHostCase>);

// A host whose list cannot be used is passed over for the next, whatever was wrong with it; the
// failure is told only once no host is left, and it is the first host's. A host that serves a
// usable list after others failed serves the files.
TEST_F(cParallelTaskTest, AHostWhoseListCannotBeUsedIsPassedOver)
{
    for (const bool originServes : {false, true})
    {
        m_task.reset();
        ResetSurroundings();
        Use(2, {"cdn.example", "mirror.example", "origin.example"});
        Task().Start(IN_INSTALLATION);
        // The first host's list names a file outside the installation: refused whole.
        const std::string outside = "../outside.pak v1 3\n";
        CurrentJob().Complete(static_cast<int32_t>(outside.size()), outside);
        Task().Tick();
        ASSERT_EQ(Jobs().back().request.url, "mirror.example/WIN//version_list.txt");
        // The second host's answer ends short of its length.
        CurrentJob().m_error = SF_ERROR_SHORT;
        Task().Tick();
        ASSERT_EQ(Jobs().back().request.url, "origin.example/WIN//version_list.txt");
        for (const std::wstring& told : Log())
            EXPECT_NE(told.rfind(L"failure ", 0), 0u) << "a failure although another host is left";
        if (!originServes)
        {
            CurrentJob().m_error = SF_ERROR_CONNECT;
            Task().Tick();
            EXPECT_EQ(Log().back(), FailureEntry(eUpdateFailure::LIST_LEAVES_INSTALLATION, 0, ""));
            continue;
        }
        const std::string list = "a.pak v1 2048\n";
        CurrentJob().Complete(static_cast<int32_t>(list.size()), list);
        Task().Tick();
        EXPECT_EQ(StartedUrls(), (std::vector<std::string>{"origin.example/WIN/a.pak"}));
        FileJobs()[0]->job->Complete(2048);
        TickThroughTheEnd();
        EXPECT_EQ(Log().back(), L"end");
    }
}
