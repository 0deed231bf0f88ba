// The local list during an update: which entry a finished file changes, and when the file on
// disk catches up, driven by a clock the test sets.
#include "update/local_list.h"

#include "tests/update/scratch_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

const char* const LIST = "version_list.txt";

class LocalList : public cScratchDirectoryTest
{
};

// One step: record a file (when `name` is set), then WriteIfDue or Flush at `nowMs`; then the
// file's bytes and the count of writes so far.
struct cStep
{
    const char* name;
    const char* version;
    uint32_t size;
    uint64_t nowMs;
    bool flush;
    const char* fileAfter;
    uint32_t writesAfter;
};

TEST_F(LocalList, WritesAtMostOncePerIntervalAndAlwaysOnFlush)
{
    const char* const START = "a 1 10\nb 1 20\na 0 5\n";
    const char* const MISSING = "<missing>";
    struct Case
    {
        const char* what;
        const char* existing; // nullptr: no local file, nothing adopted
        std::vector<cStep> steps;
    };
    const Case cases[] = {
        {"the first file is written at once, the next ones once the interval has passed",
         nullptr,
         {
             {"x", "1", 1, 5000, false, "x 1 1\n", 1},
             {"y", "1", 2, 5001, false, "x 1 1\n", 1},
             {"z", "1", 3, 5999, false, "x 1 1\n", 1},
             {nullptr, nullptr, 0, 6000, false, "x 1 1\ny 1 2\nz 1 3\n", 2},
             {nullptr, nullptr, 0, 9000, false, "x 1 1\ny 1 2\nz 1 3\n", 2},
         }},
        {"a flush writes what is pending, and only that",
         nullptr,
         {
             {"x", "1", 1, 0, false, "x 1 1\n", 1},
             {"y", "1", 2, 1, true, "x 1 1\ny 1 2\n", 2},
             {nullptr, nullptr, 0, 2, true, "x 1 1\ny 1 2\n", 2},
             {"z", "1", 3, 3, false, "x 1 1\ny 1 2\n", 2},
         }},
        {"a listed name keeps its place and the first of two entries changes",
         START,
         {
             {"a", "2", 11, 0, false, "a 2 11\nb 1 20\na 0 5\n", 1},
             {"c", "1", 30, 10, true, "a 2 11\nb 1 20\na 0 5\nc 1 30\n", 2},
             {"c", "2", 31, 20, true, "a 2 11\nb 1 20\na 0 5\nc 2 31\n", 3},
         }},
        {"nothing recorded, nothing written", START, {{nullptr, nullptr, 0, 0, true, START, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(LIST);
        cLocalList list(LIST, 1000);
        if (c.existing != nullptr)
        {
            WriteFileBytes(LIST, c.existing);
            cVersionList entries;
            ParseVersionList(c.existing, c.existing + std::string(c.existing).size(), entries);
            list.Adopt(entries);
        }
        uint64_t bytes = 0;
        for (const cStep& step : c.steps)
        {
            SCOPED_TRACE(step.nowMs);
            if (step.name != nullptr)
                list.Record(step.name, step.version, step.size);
            const uint32_t writesBefore = list.Writes();
            EXPECT_TRUE(step.flush ? list.Flush(step.nowMs) : list.WriteIfDue(step.nowMs));
            // The writer's thread puts the text on the disk; wait for it before looking.
            EXPECT_TRUE(list.Settle());
            EXPECT_EQ(ReadFileBytes(LIST), step.fileAfter != nullptr ? step.fileAfter : MISSING);
            EXPECT_EQ(list.Writes(), step.writesAfter);
            if (list.Writes() != writesBefore)
                bytes += std::string(step.fileAfter).size();
            EXPECT_EQ(list.HasPending(), FormatVersionList(list.Entries()) != ReadFileBytes(LIST));
        }
        EXPECT_EQ(list.BytesWritten(), bytes);
        // The end of an update: whatever is pending reaches the file.
        EXPECT_TRUE(list.Flush(100000));
        EXPECT_EQ(ReadFileBytes(LIST), FormatVersionList(list.Entries()));
    }
}

TEST_F(LocalList, AFailedWriteKeepsTheChangesPending)
{
    // A directory where the list's side file goes: the write beside the list cannot be made.
    std::filesystem::create_directory(std::string(LIST) + ".new");
    WriteFileBytes(LIST, "a 1 1\n");
    cLocalList list(LIST, 1000);
    list.Record("b", "1", 2);
    EXPECT_FALSE(list.Flush(0));
    EXPECT_TRUE(list.HasPending());
    EXPECT_EQ(ReadFileBytes(LIST), "a 1 1\n");
    EXPECT_EQ(list.Writes(), 0u);

    std::filesystem::remove(std::string(LIST) + ".new");
    // The next try comes when the interval since the failed one has passed.
    EXPECT_TRUE(list.WriteIfDue(999));
    EXPECT_TRUE(list.Settle());
    EXPECT_EQ(ReadFileBytes(LIST), "a 1 1\n");
    EXPECT_TRUE(list.WriteIfDue(1000));
    EXPECT_TRUE(list.Settle());
    EXPECT_EQ(ReadFileBytes(LIST), "b 1 2\n");

    // A failure the writer meets after the hand-over is reported by the next wait, and the
    // changes are pending again.
    std::filesystem::create_directory(std::string(LIST) + ".new");
    list.Record("c", "1", 3);
    EXPECT_TRUE(list.WriteIfDue(5000));
    EXPECT_FALSE(list.HasPending());
    EXPECT_FALSE(list.Settle());
    EXPECT_TRUE(list.HasPending());
    EXPECT_EQ(ReadFileBytes(LIST), "b 1 2\n");
    std::filesystem::remove(std::string(LIST) + ".new");
    EXPECT_TRUE(list.Flush(5001));
    EXPECT_EQ(ReadFileBytes(LIST), "b 1 2\nc 1 3\n");
}

TEST_F(LocalList, ManyFilesCostFewWrites)
{
    // 20,000 files finishing 1 ms apart: 20 s of clock, so about 20 writes, not 20,000.
    cLocalList list(LIST, LOCAL_LIST_WRITE_INTERVAL_MS);
    for (uint32_t i = 0; i < 20000; ++i)
    {
        list.Record("data/f" + std::to_string(i), "v", i);
        ASSERT_TRUE(list.WriteIfDue(i));
    }
    ASSERT_TRUE(list.Flush(20000));
    // Hand-overs, not writes, are bounded by the interval; a text still waiting when a newer
    // one comes is replaced, so the writes may be fewer still.
    EXPECT_LE(list.Writes(), 22u);
    EXPECT_GE(list.Writes(), 1u);
    EXPECT_EQ(list.Entries().size(), 20000u);
    EXPECT_EQ(ReadFileBytes(LIST), FormatVersionList(list.Entries()));
}

} // namespace
