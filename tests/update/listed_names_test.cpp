// The name rules of a version list: each refused list names the fault and the entry that
// breaks it, and lists Windows can install as listed pass whole.
#include "update/listed_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
cVersionList ListOf(const std::vector<std::string>& names)
{
    cVersionList list;
    for (const std::string& name : names)
        list.push_back({name, "1", 4096});
    return list;
}

struct cRefusedList
{
    std::vector<std::string> names;
    int kind;
    size_t entry; // the refused entry
    size_t other; // the entry it meets, or `entry` itself
};

TEST(ListNameFaults, RefusedListsNameTheFaultAndTheEntry)
{
    const std::string longest(LongestListedPath(), 'x'); // room for the longest side suffix
    const std::vector<cRefusedList> cases = {
        {{"ok.pak", "../up.pak"}, NAME_FAULT_ESCAPES, 1, 1},
        {{"a/con.txt"}, NAME_FAULT_DEVICE, 0, 0},
        {{"star*.pak"}, NAME_FAULT_CHARACTER, 0, 0},
        {{"what?.pak"}, NAME_FAULT_CHARACTER, 0, 0},
        {{"a<b"}, NAME_FAULT_CHARACTER, 0, 0},
        {{"a>b"}, NAME_FAULT_CHARACTER, 0, 0},
        {{"say\"hi\""}, NAME_FAULT_CHARACTER, 0, 0},
        {{"pipe|.pak"}, NAME_FAULT_CHARACTER, 0, 0},
        {{"bell\x07.pak"}, NAME_FAULT_CHARACTER, 0, 0},
        {{"x\x1f"}, NAME_FAULT_CHARACTER, 0, 0},
        {{"dir\\f.pak"}, NAME_FAULT_CHARACTER, 0, 0},
        {{"dir/"}, NAME_FAULT_EMPTY_SEGMENT, 0, 0},
        {{"a//b"}, NAME_FAULT_EMPTY_SEGMENT, 0, 0},
        {{"."}, NAME_FAULT_SEGMENT_END, 0, 0},
        {{"./a.pak"}, NAME_FAULT_SEGMENT_END, 0, 0},
        {{"%20"}, NAME_FAULT_SEGMENT_END, 0, 0},
        {{"ok.pak."}, NAME_FAULT_SEGMENT_END, 0, 0},
        {{"ok.pak%20"}, NAME_FAULT_SEGMENT_END, 0, 0},
        {{"dir./f.pak"}, NAME_FAULT_SEGMENT_END, 0, 0},
        {{"ok.pak", "ok.pak."}, NAME_FAULT_SEGMENT_END, 1, 1},
        {{longest + "y"}, NAME_FAULT_TOO_LONG, 0, 0},
        {{"d/" + std::string(LongestListedPath() - 3, 'x') + "%20y"}, NAME_FAULT_TOO_LONG, 0, 0},
        {{"Data.pak", "data.pak"}, NAME_FAULT_SAME_FILE, 1, 0},
        {{"caf\xC9.pak", "caf%e9.pak"}, NAME_FAULT_SAME_FILE, 1, 0},
        {{"CAF%e9.PAK", "caf\xE9.pak"}, NAME_FAULT_SAME_FILE, 1, 0},
        {{"wow!.pak", "wow%21.pak"}, NAME_FAULT_SAME_FILE, 1, 0},
        {{"Dir/a.pak", "dir/b.pak"}, NAME_FAULT_SAME_FILE, 1, 0},
        {{"x/\xC0/a", "x/\xE0/b"}, NAME_FAULT_SAME_FILE, 1, 0},
        {{"dir", "dir/f.pak"}, NAME_FAULT_FILE_AND_FOLDER, 1, 0},
        {{"dir/f.pak", "DIR"}, NAME_FAULT_FILE_AND_FOLDER, 1, 0},
        {{"a/b/c", "a/B"}, NAME_FAULT_FILE_AND_FOLDER, 1, 0},
        {{"a", "a.part"}, NAME_FAULT_LAUNCHER_FILE, 1, 0},
        {{"A.PART", "a"}, NAME_FAULT_LAUNCHER_FILE, 0, 1},
        {{"b", "b.part/x.pak"}, NAME_FAULT_LAUNCHER_FILE, 1, 0},
        {{"caf%e9.pak.part", "caf\xC9.pak"}, NAME_FAULT_LAUNCHER_FILE, 0, 1},
        {{"ok.pak", "version_list.txt"}, NAME_FAULT_LAUNCHER_FILE, 1, 1},
        {{"Version_List.TXT"}, NAME_FAULT_LAUNCHER_FILE, 0, 0},
        {{"version_list.txt.new"}, NAME_FAULT_LAUNCHER_FILE, 0, 0},
        {{"Version_List.txt.Folders"}, NAME_FAULT_LAUNCHER_FILE, 0, 0},
        {{"version_list.txt/x"}, NAME_FAULT_LAUNCHER_FILE, 0, 0},
        {{"Launcher.exe.tmp"}, NAME_FAULT_LAUNCHER_FILE, 0, 0},
        {{"Launcher.exe.tmp.part"}, NAME_FAULT_LAUNCHER_FILE, 0, 0},
        {{"launcher.exe"}, NAME_FAULT_LAUNCHER_FILE, 0, 0},
        {{"LAUNCHER.EXE"}, NAME_FAULT_LAUNCHER_FILE, 0, 0},
        {{"Launcher.exe/readme.txt"}, NAME_FAULT_LAUNCHER_FILE, 0, 0},
        {{"Launcher.exe."}, NAME_FAULT_SEGMENT_END, 0, 0},
        {{"Launcher.exe", "launcher.exe"}, NAME_FAULT_SAME_FILE, 1, 0},
        // Short names: Wine's hash form and Windows' numbered and hashed forms, of a listed
        // long name of the same folder, of a folder, of a side file, of the launcher's files.
        {{"datafilelong.pak", "DATA~BQU.PAK"}, NAME_FAULT_SHORT_NAME, 1, 0},
        {{"DATAFI~1.PAK", "datafilelong.pak"}, NAME_FAULT_SHORT_NAME, 0, 1},
        {{"d/datafilelong.pak", "d/DA1B2C~1.PAK"}, NAME_FAULT_SHORT_NAME, 1, 0},
        {{"data/my file.pak", "data/MYFILE~1.PAK"}, NAME_FAULT_SHORT_NAME, 1, 0},
        {{"longfolder/a.pak", "LONGFO~1/a.pak"}, NAME_FAULT_SHORT_NAME, 1, 0},
        {{"big.pak", "BIG~1.PAR"}, NAME_FAULT_SHORT_NAME, 1, 0},
        {{"ok.pak", "VERS~1FX.TXT"}, NAME_FAULT_SHORT_NAME, 1, 1},
        {{"VERSIO~1.TXT"}, NAME_FAULT_SHORT_NAME, 0, 0},
        {{"LAUNCH~1.TMP"}, NAME_FAULT_SHORT_NAME, 0, 0},
        {{"caf%e9long.pak", "CAF_LO~1.PAK"}, NAME_FAULT_SHORT_NAME, 1, 0},
    };
    for (const cRefusedList& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.names));
        const std::vector<cNameFault> faults = FindListNameFaults(ListOf(c.names), 1);
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(faults[0].kind, c.kind);
        EXPECT_EQ(faults[0].entry, c.entry);
        EXPECT_EQ(faults[0].other, c.other);
        EXPECT_FALSE(DescribeNameFault(faults[0]).empty());
    }
}

TEST(ListNameFaults, ListsWindowsCanInstallPass)
{
    const std::string longest(LongestListedPath(), 'x');
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"Launcher.exe", "Varnobee.exe", "data/a.pak", "data/b.pak", "data/sub/c.pak"},
        // An exact duplicate is one file listed twice, judged twice.
        {"a.pak", "b.pak", "a.pak"},
        {"dir/a", "dir/b", "dir/a"},
        {"caf%e9.pak", "caf%e9.pak.bak", "cafe.pak", "caf%c9.pak"},
        {"\xD7.pak", "\xF7.pak"}, // multiplication and division sign: no letter case
        {"\xFF.pak", "\xDF.pak", "ss.pak", "y.pak"},
        {"a.part.b", "part", ".part", "a.parts"},
        {"bin/Launcher.exe", "tools/launcher.exe", "Launcher.exe.bak", "Launcher.exe.tmp2"},
        {"version_list.txt.old", "data/version_list.txt", "version_list"},
        {"%20lead", "..a/b..c", ".hidden/.config", "100%.txt", "x%2fy/f"},
        {longest},
        {"d/" + std::string(LongestListedPath() - 4, 'x') + "%20y"},
        // A short-name form that no long name of its folder could be given.
        {"DATA~BQU.PAK", "other/datafilelong.pak"},
        {"datafilelong.pak", "DATA~BQU.TXT", "DATAFX~1.PAK", "DATA.PAK"},
        {"data.pak", "DATA~1.PAK"}, // a valid 8.3 name has no other
        {"~tilde.pak", "a~b.c~d", "x~.pak", "GAME~1.PAK"},
        {"Launcher.exe", "LAUNCH~1.EXE"}, // the launcher's own name is its short name
    };
    for (const std::vector<std::string>& names : cases)
        EXPECT_EQ(FindListNameFaults(ListOf(names), 1).size(), 0u)
            << ::testing::PrintToString(names);
}

// The tool reports every fault; the launcher stops at the first.
TEST(ListNameFaults, LimitBoundsTheFaultsFound)
{
    const cVersionList list = ListOf({"a*", "b", "B", "c?", "b.part"});
    EXPECT_EQ(FindListNameFaults(list, 1).size(), 1u);
    EXPECT_EQ(FindListNameFaults(list, 0).size(), 0u);
    const std::vector<cNameFault> all = FindListNameFaults(list, SIZE_MAX);
    std::vector<int> kinds;
    for (const cNameFault& fault : all)
        kinds.push_back(fault.kind);
    EXPECT_EQ(kinds, (std::vector<int>{NAME_FAULT_CHARACTER, NAME_FAULT_CHARACTER,
                                       NAME_FAULT_SAME_FILE, NAME_FAULT_LAUNCHER_FILE}));
}

// Windows' folding over every byte: the pairs it takes for one character, and no others.
TEST(ListNameFaults, FoldingPairsLettersOnly)
{
    size_t pairs = 0;
    for (int a = 1; a < 256; ++a)
    {
        for (int b = a + 1; b < 256; ++b)
        {
            if (FoldNameByte(char(a)) != FoldNameByte(char(b)))
                continue;
            ++pairs;
            EXPECT_EQ(b - a, 0x20) << a << " " << b;
            EXPECT_TRUE((a >= 'A' && a <= 'Z') || (a >= 0xC0 && a <= 0xDE && a != 0xD7)) << a;
        }
    }
    EXPECT_EQ(pairs, 26u + 30u);
}
} // namespace
