// Which recorded files a release retires: what the local list names and the accepted list
// does not, never a name that could be another file the release keeps or one of the
// launcher's own.
#include "update/retired_files.h"

#include <gtest/gtest.h>

namespace
{

// Gives FindRetiredFiles a local and an accepted list and compares the names it returns, order
// included. Listed gives each entry the same version and size, so just the names can decide. Cases
// with an empty result although the accepted list lacks the exact name show which names are held
// back.
cVersionList Listed(const std::vector<std::string>& names)
{
    cVersionList list;
    for (const std::string& name : names)
        list.push_back({name, "v1", 10});
    return list;
}

TEST(RetiredFiles, OnlyRecordedFilesTheReleaseNoLongerNames)
{
    // Names are compared as the files they stand for: %e9 is the byte 0xE9, whose capital is 0xC9,
    // so the two accented names are one file and nothing is retired.
    const struct
    {
        const char* what;
        std::vector<std::string> local;
        std::vector<std::string> remote;
        // In the order of the local list, with a name recorded twice appearing once.
        std::vector<std::string> retired;
    } cases[] = {
        {"nothing dropped", {"a.pak", "data/b.pak"}, {"a.pak", "data/b.pak"}, {}},
        {"one dropped", {"a.pak", "readme.txt"}, {"a.pak"}, {"readme.txt"}},
        {"dropped in a folder", {"data/b.pak", "data/c.pak"}, {"data/b.pak"}, {"data/c.pak"}},
        {"a new file is no retired one", {"a.pak"}, {"a.pak", "b.pak"}, {}},
        {"the same file in another case", {"Data.pak"}, {"data.pak"}, {}},
        {"an accented capital", {"caf%e9.pak"}, {"CAF\xC9.pak"}, {}},
        {"a token for the same letter", {"wow%21"}, {"wow!"}, {}},
        {"now a folder of the release", {"data"}, {"data/b.pak"}, {}},
        {"the launcher", {"Launcher.exe"}, {}, {}},
        {"the launcher's own files",
         {"version_list.txt", "Launcher.exe.tmp", "a.pak.part"},
         {},
         {}},
        {"outside the installation", {"../x.pak", "/etc/x", "C:x", "a/../../b"}, {}, {}},
        {"a device", {"nul.txt", "data/com1"}, {}, {}},
        {"a possible short name", {"LONGNA~1.PAK"}, {"longname.pak.big"}, {}},
        {"listed twice locally", {"old.pak", "old.pak"}, {}, {"old.pak"}},
        {"an empty release", {"a.pak", "b/c.pak"}, {}, {"a.pak", "b/c.pak"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindRetiredFiles(Listed(c.local), Listed(c.remote)), c.retired) << c.what;
}

} // namespace
