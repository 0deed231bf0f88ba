// The folder record's file: what is written reads back the same, and anything else (no
// header, another version, a cut or malformed line) reads as no record at all, so that
// every folder is read.
#include "update/folder_record.h"

#include "tests/update/scratch_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using cFolderRecordTest = cScratchDirectoryTest;

constexpr const char* RECORD = "folders.txt";

TEST_F(cFolderRecordTest, WrittenRecordReadsBack)
{
    cFolderRecord written;
    written.Set("", cFolderSeen{1, 2});
    written.Set("data/maps", cFolderSeen{0x01dd8f557e693b52u, 0xffffffffffffffffu});
    written.Set("with space/caf\xE9", cFolderSeen{0, 0});
    ASSERT_TRUE(written.Write(RECORD));
    cFolderRecord read;
    read.Read(RECORD);
    EXPECT_TRUE(read == written);
    EXPECT_EQ(ReadFileBytes(std::string(RECORD) + ".new"), "<missing>");
}

TEST_F(cFolderRecordTest, AnythingElseReadsAsNoRecord)
{
    const std::string good = "0000000000000001 0000000000000002 data\n";
    const std::vector<std::string> texts = {
        "",
        good,                                            // no header
        "folders 2\n" + good,                            // another version
        "folders 1\n" + good.substr(0, good.size() - 1), // the last line cut
        "folders 1\n000000000000001 0000000000000002 data\n",
        "folders 1\n00000000000000g1 0000000000000002 data\n",
        "folders 1\n0000000000000001-0000000000000002 data\n",
        "folders 1\n0000000000000001 0000000000000002\n",
        "folders 1\n" + good + "x\n",
    };
    for (const std::string& text : texts)
    {
        WriteFileBytes(RECORD, text);
        cFolderRecord read;
        read.Set("stale", cFolderSeen{});
        read.Read(RECORD);
        EXPECT_TRUE(read == cFolderRecord()) << text;
    }
    WriteFileBytes(RECORD, "folders 1\n" + good);
    cFolderRecord read;
    read.Read(RECORD);
    ASSERT_NE(read.Find("data"), nullptr);
    EXPECT_TRUE(*read.Find("data") == (cFolderSeen{1, 2}));
}
} // namespace
