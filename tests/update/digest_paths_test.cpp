// The file of digest paths beside the list: exactly its form is read, anything else leaves the
// tree to be fetched by name.
#include "update/digest_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

const std::string MAP_HEX = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

} // namespace

TEST(DigestPaths, OnlyTheExactFormIsRead)
{
    const struct
    {
        const char* what;
        std::string text;
        bool read;
        size_t maps;
    } cases[] = {
        {"the first line alone", "varnobee-paths 1\n", true, 0},
        {"with a map", "varnobee-paths 1\nmap-sha256 data/big.pak " + MAP_HEX + "\n", true, 1},
        {"two maps",
         "varnobee-paths 1\nmap-sha256 a.pak " + MAP_HEX + "\nmap-sha256 b.pak " + MAP_HEX + "\n",
         true, 2},
        {"empty", "", false, 0},
        {"another form", "varnobee-paths 2\n", false, 0},
        {"no line end", "varnobee-paths 1", false, 0},
        {"CR LF", "varnobee-paths 1\r\n", false, 0},
        {"a blank line", "varnobee-paths 1\n\n", false, 0},
        {"a map without its digest", "varnobee-paths 1\nmap-sha256 a.pak\n", false, 0},
        {"a short digest", "varnobee-paths 1\nmap-sha256 a.pak " + MAP_HEX.substr(1) + "\n", false,
         0},
        {"capital digits",
         "varnobee-paths 1\nmap-sha256 a.pak "
         "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff\n",
         false, 0},
        {"no name", "varnobee-paths 1\nmap-sha256  " + MAP_HEX + "\n", false, 0},
        {"a name twice",
         "varnobee-paths 1\nmap-sha256 a.pak " + MAP_HEX + "\nmap-sha256 a.pak " + MAP_HEX + "\n",
         false, 0},
        {"another keyword", "varnobee-paths 1\nblocks-sha256 a.pak " + MAP_HEX + "\n", false, 0},
        {"the magic line later", "map-sha256 a.pak " + MAP_HEX + "\nvarnobee-paths 1\n", false, 0},
    };
    for (const auto& c : cases)
    {
        cDigestPaths paths;
        paths.present = true;
        EXPECT_EQ(ParseDigestPaths(c.text.data(), c.text.data() + c.text.size(), paths), c.read)
            << c.what;
        EXPECT_EQ(paths.present, c.read) << c.what;
        EXPECT_EQ(paths.maps.size(), c.maps) << c.what;
    }
}

TEST(DigestPaths, WrittenAsRead)
{
    cSha256Value digest{};
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(i * 7);
    const std::string text =
        FormatDigestPathsHeader() + FormatDigestPathsMapLine("data/my%20file.pak", digest);
    cDigestPaths paths;
    ASSERT_TRUE(ParseDigestPaths(text.data(), text.data() + text.size(), paths));
    ASSERT_EQ(paths.maps.count("data/my%20file.pak"), 1u);
    EXPECT_EQ(paths.maps.at("data/my%20file.pak"), digest);
    EXPECT_EQ(DigestPathOf(digest), "SHA256/00070e151c232a31383f464d545b6269");
    EXPECT_EQ(DigestPathOfTag("ba7816bf8f01cfea414140de5dae2223"),
              "SHA256/ba7816bf8f01cfea414140de5dae2223");
}
