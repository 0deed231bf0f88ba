// The addresses of the build settings and of each download: which entries a setting takes
// (the table the configure-time check is held to as well), what each becomes, and the request
// bytes each form of address sends.
#include "net/http_request.h"
#include "net/server_address.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{

// The included file supplies the initializer, so its content has to be string literals.
const char* const ADDRESS_CASES =
#include "tests/net/server_address_cases.inc"
    ;

// Each table line is split at blanks into a verdict, the entry, the expected AddressText and the
// expected news page. A refused entry must be refused by both functions; an accepted one must
// match both texts.
TEST(ParseServerAddress, TakesTheEntriesOfTheSharedTable)
{
    std::istringstream lines(ADDRESS_CASES);
    std::string line;
    int count = 0;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string verdict;
        std::string entry;
        std::string base;
        std::string news;
        // Columns missing at the end of a line leave their strings empty, so a "refuse" line needs
        // only its entry.
        fields >> verdict >> entry >> base >> news;
        // Blank lines and lines that start with another word are passed over and not counted.
        if (verdict != "accept" && verdict != "refuse")
            continue;
        ++count;
        SCOPED_TRACE(entry);
        const std::optional<cServerAddress> address = ParseServerAddress(entry);
        const std::optional<std::string> page = NewsPageAddress(entry);
        if (verdict == "refuse")
        {
            EXPECT_FALSE(address.has_value());
            EXPECT_FALSE(page.has_value());
            continue;
        }
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(AddressText(*address), base);
        // An accepted entry without a news page has "(none)" in its fourth column.
        EXPECT_EQ(page.value_or("(none)"), news);
    }
    // An empty table, or one whose lines no longer split as expected, would otherwise pass without
    // a single check.
    EXPECT_GE(count, 40);
}

// The cases cover the default ports (80, or 443 for HTTPS), a scheme in mixed case, and slashes at
// the end, which are dropped: "/games/varnobee/" becomes "/games/varnobee" and "//" becomes the
// empty path.
TEST(ParseServerAddress, ReadsSchemeHostPortAndPath)
{
    const struct
    {
        const char* entry;
        bool secure;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"updates.example.com", false, "updates.example.com", 80, ""},
        {"http://updates.example.com", false, "updates.example.com", 80, ""},
        {"https://cdn.example.com", true, "cdn.example.com", 443, ""},
        {"https://cdn.example.com:8443/games/varnobee/", true, "cdn.example.com", 8443,
         "/games/varnobee"},
        {"HtTp://h:8080//", false, "h", 8080, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.entry);
        const std::optional<cServerAddress> address = ParseServerAddress(c.entry);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->secure, c.secure);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->path, c.path);
    }
}

// The bytes each form of address sends, up to the fixed tail: a bare host's exactly as before
// there were other forms, a port in the Host field only when it is not the default, HTTPS with
// the path alone in the request line.
TEST(BuildRequest, NamesTheTargetAndHostOfEachFormOfAddress)
{
    const struct
    {
        const char* url;
        const char* origin;
        const char* firstLines;
    } cases[] = {
        {"127.0.0.1/WIN//version_list.txt", "http://127.0.0.1:80",
         "GET http://127.0.0.1/WIN//version_list.txt HTTP/1.0\r\nHost: 127.0.0.1"},
        {"http://127.0.0.1/WIN//version_list.txt", "http://127.0.0.1:80",
         "GET http://127.0.0.1/WIN//version_list.txt HTTP/1.0\r\nHost: 127.0.0.1"},
        {"http://origin.example:8080/games/varnobee/WIN/data/a%20b.pak",
         "http://origin.example:8080",
         "GET http://origin.example:8080/games/varnobee/WIN/data/a%20b.pak HTTP/1.0\r\n"
         "Host: origin.example:8080"},
        {"https://cdn.example/WIN//version_list.txt", "https://cdn.example:443",
         "GET /WIN//version_list.txt HTTP/1.0\r\nHost: cdn.example"},
        {"https://cdn.example:8443/games/varnobee/BLOCKMAP/big.pak", "https://cdn.example:8443",
         "GET /games/varnobee/BLOCKMAP/big.pak HTTP/1.0\r\nHost: cdn.example:8443"},
        {"https://cdn.example:8443", "https://cdn.example:8443",
         "GET / HTTP/1.0\r\nHost: cdn.example:8443"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        cUrlParts parts;
        ASSERT_TRUE(SplitUrl(c.url, parts));
        EXPECT_EQ(parts.Origin(), c.origin);
        // firstLines stops before the line break after the Host field, so HTTP_REQUEST_TAIL has to
        // begin with it.
        EXPECT_EQ(BuildRequest(c.url), std::string(c.firstLines) + std::string(HTTP_REQUEST_TAIL));
    }
}

// Authority() keeps the port even when it is the default, as CONNECT needs it, while HostField()
// drops 443 for HTTPS. The second SplitUrl reuses `parts`, so it must replace the port and path
// left by the first.
TEST(SplitUrl, GivesTheAuthorityACONNECTNames)
{
    cUrlParts parts;
    ASSERT_TRUE(SplitUrl("https://cdn.example/WIN/a", parts));
    EXPECT_EQ(parts.Authority(), "cdn.example:443");
    EXPECT_EQ(parts.HostField(), "cdn.example");
    ASSERT_TRUE(SplitUrl("http://h:8080/x", parts));
    EXPECT_EQ(parts.Authority(), "h:8080");
    EXPECT_EQ(parts.HostField(), "h:8080");
    EXPECT_EQ(parts.path, "/x");
}

// In order: three addresses without a host, port 0, a port above 65535, a colon with no digits
// after it, and a user name before the host. BuildRequest answers each with an empty string, so a
// caller can tell that there is nothing to send.
TEST(SplitUrl, RefusesAnAddressWithoutAHostOrWithABadPort)
{
    for (const char* url : {"", "/WIN/a", "http:///WIN/a", "https://h:0/a", "http://h:99999/a",
                            "http://h:/a", "http://u@h/a"})
    {
        SCOPED_TRACE(url);
        cUrlParts parts;
        EXPECT_FALSE(SplitUrl(url, parts));
        EXPECT_EQ(BuildRequest(url), "");
    }
}

} // namespace
