// The self-replacement against the recording platform steps, on real files in a scratch
// directory that stands for the installation directory: the hand-over's outcomes, the new
// launcher's steps and an ordinary start's clean-up.
#include "update/launcher_replacement.h"

#include "tests/update/task_stand_ins.h"
#include "tests/update/scratch_directory.h"
#include "update/update_platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{

// The files of a case: name to bytes, "<missing>" for none, "<folder>" for a directory.
using cFiles = std::map<std::string, std::string>;

template <class tCase> std::string CaseLabel(const ::testing::TestParamInfo<tCase>& tested)
{
    return tested.param.label;
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

class cReplacementTest : public cScratchDirectoryTest
{
protected:
    void SetUp() override
    {
        cScratchDirectoryTest::SetUp();
        ResetSurroundings();
    }
    void TearDown() override
    {
        ResetSurroundings();
        cScratchDirectoryTest::TearDown();
    }

    static void Lay(const cFiles& files)
    {
        for (const auto& [name, bytes] : files)
            if (bytes == "<folder>")
                std::filesystem::create_directory(name);
            else if (bytes != "<missing>")
                WriteFileBytes(name, bytes);
    }
    // A file's bytes, "<missing>", or "<folder>".
    static std::string StateOf(const std::string& name)
    {
        return IsDirectory(name) ? "<folder>" : ReadFileBytes(name);
    }
    static void ExpectFiles(const cFiles& files)
    {
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(StateOf(name), bytes) << name;
    }
    static std::vector<std::wstring>& Log() { return Surroundings().log; }
};

// The old launcher has fetched the new one as "Launcher.exe.tmp": it leaves the copy's entry
// (with the received length) beside it and starts it by its full path.
struct cHandOverCase
{
    const char* label;
    bool starts;         // the system starts the copy
    bool recordWritable; // "Launcher.exe.tmp.list" can be written (else a folder is there)
    eHandOver outcome;
    bool run; // the copy's start was asked for
    std::string record;
};

class cHandOverTest : public cReplacementTest, public ::testing::WithParamInterface<cHandOverCase>
{
};

TEST_P(cHandOverTest, LeavesTheEntryAndStartsTheCopy)
{
    const cHandOverCase& c = GetParam();
    Surroundings().runCommandLine = c.starts;
    Lay({{"Launcher.exe.tmp", "new"},
         {"Launcher.exe.tmp.list", c.recordWritable ? "<missing>" : "<folder>"}});
    EXPECT_EQ(HandOverToNewLauncher({"Launcher.exe", "v2", 999}, 2048), c.outcome);
    std::vector<std::wstring> expected;
    if (c.run)
        expected.push_back(L"run \"" + Widen(FullPathOf("Launcher.exe.tmp")) + L"\" /pause");
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(StateOf("Launcher.exe.tmp.list"), c.record);
    // The local list is left to the new launcher, once it is in place.
    EXPECT_EQ(ReadFileBytes("version_list.txt"), "<missing>");
    EXPECT_EQ(ReadFileBytes("Launcher.exe.tmp"), "new");
}

const cHandOverCase HAND_OVER_CASES[] = {
    {"Runs", true, true, eHandOver::NEW_LAUNCHER_RUNS, true, "Launcher.exe v2 2048\n"},
    // A copy that cannot start is never recorded.
    {"NotStarted", false, true, eHandOver::NOT_STARTED, true, "<missing>"},
    {"RecordNotWritten", true, false, eHandOver::RECORD_NOT_WRITTEN, false, "<folder>"},
};
INSTANTIATE_TEST_SUITE_P(Outcomes, cHandOverTest, ::testing::ValuesIn(HAND_OVER_CASES),
                         CaseLabel<cHandOverCase>);

// The new launcher, running as "Launcher.exe.tmp", waits, announces itself, copies itself
// beside "Launcher.exe", moves the copy over it and records the entry left for it.
struct cCompleteCase
{
    const char* label;
    bool inInstallDirectory;
    bool ownIsTheLauncher; // the running program is "Launcher.exe" itself
    cFiles before;
    std::vector<std::wstring> steps; // after the pause and the announcement
    cFiles after;
};

class cCompleteTest : public cReplacementTest, public ::testing::WithParamInterface<cCompleteCase>
{
};

TEST_P(cCompleteTest, PutsTheCopyInPlaceAndRecordsIt)
{
    const cCompleteCase& c = GetParam();
    Lay(c.before);
    if (c.ownIsTheLauncher)
        Surroundings().ownProgram = "Launcher.exe";
    CompleteLauncherReplacement(c.inInstallDirectory,
                                [] { Surroundings().log.push_back(L"announce"); });
    std::vector<std::wstring> expected = {L"pause 1000", L"announce"};
    expected.insert(expected.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(Log(), expected);
    ExpectFiles(c.after);
}

const cFiles OLD_INSTALLATION = {
    {"Launcher.exe", "old"},
    {"Launcher.exe.tmp", "new"},
    {"Launcher.exe.tmp.list", "Launcher.exe v2 3\n"},
    {"version_list.txt", "a.pak v1 1\nLauncher.exe v1 3\nb.pak v1 1\n"},
};

cFiles With(cFiles files, const cFiles& changes)
{
    for (const auto& [name, bytes] : changes)
        files[name] = bytes;
    return files;
}

const cCompleteCase COMPLETE_CASES[] = {
    {"EntryUpdatedInPlace",
     true,
     false,
     OLD_INSTALLATION,
     {L"copy Launcher.exe.new"},
     With(OLD_INSTALLATION, {{"Launcher.exe", "new"},
                             {"Launcher.exe.new", "<missing>"},
                             {"Launcher.exe.tmp.list", "<missing>"},
                             {"version_list.txt", "a.pak v1 1\nLauncher.exe v2 3\nb.pak v1 1\n"}})},
    {"EntryAppended",
     true,
     false,
     With(OLD_INSTALLATION, {{"version_list.txt", "a.pak v1 1\n"}}),
     {L"copy Launcher.exe.new"},
     With(OLD_INSTALLATION, {{"Launcher.exe", "new"},
                             {"Launcher.exe.tmp.list", "<missing>"},
                             {"version_list.txt", "a.pak v1 1\nLauncher.exe v2 3\n"}})},
    // Without the entry nothing is recorded: the update fetches the launcher again.
    {"NoEntryLeavesTheList",
     true,
     false,
     With(OLD_INSTALLATION, {{"Launcher.exe.tmp.list", "<missing>"}}),
     {L"copy Launcher.exe.new"},
     With(OLD_INSTALLATION, {{"Launcher.exe", "new"}, {"Launcher.exe.tmp.list", "<missing>"}})},
    // A copy that cannot be made leaves the old launcher and no half copy.
    {"CopyFailsKeepsTheOld",
     true,
     false,
     With(OLD_INSTALLATION, {{"Launcher.exe.tmp", "<missing>"}}),
     {L"copy Launcher.exe.new"},
     With(OLD_INSTALLATION,
          {{"Launcher.exe.tmp", "<missing>"}, {"Launcher.exe.new", "<missing>"}})},
    {"OutsideTheInstallationNothingMoves", false, false, OLD_INSTALLATION, {}, OLD_INSTALLATION},
    {"AlreadyInPlace", true, true, OLD_INSTALLATION, {}, OLD_INSTALLATION},
};
INSTANTIATE_TEST_SUITE_P(Steps, cCompleteTest, ::testing::ValuesIn(COMPLETE_CASES),
                         CaseLabel<cCompleteCase>);

// An ordinary start removes what a replacement cut short left behind, and nothing else. (The
// start-up calls it only once it stands in the installation directory.)
const cFiles LEFTOVERS = {
    {"Launcher.exe", "old"},
    {"Launcher.exe.tmp", "new"},
    {"Launcher.exe.tmp.list", "Launcher.exe v2 3\n"},
    {"Launcher.exe.new", "ne"},
    {"Launcher.exe.tmp.part", "n"},
    {"version_list.txt", "Launcher.exe v1 3\n"},
};

TEST_F(cReplacementTest, RemovesTheReplacementsLeftovers)
{
    Lay(LEFTOVERS);
    DeleteReplacementLeftovers();
    ExpectFiles(With(LEFTOVERS, {{"Launcher.exe.tmp", "<missing>"},
                                 {"Launcher.exe.tmp.list", "<missing>"},
                                 {"Launcher.exe.new", "<missing>"}}));
    EXPECT_EQ(Log(), std::vector<std::wstring>{});
}

} // namespace
