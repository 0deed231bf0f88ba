// The player's proxy read the way the launcher reads it, from the value Windows keeps for the
// current user (Internet Options' DefaultConnectionSettings, written here byte for byte as
// Windows writes it), and a configuration script that nginx serves on 127.0.0.1 run by the
// system's WinHTTP. Under Wine, in a prefix of the test's own.
#include "net/proxy_settings.h"
#include "win/proxy_settings_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{

constexpr const char* CONNECTIONS_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The flags of the value: which of the settings are switched on.
constexpr uint32_t FLAG_DIRECT = 1;
constexpr uint32_t FLAG_PROXY = 2;
constexpr uint32_t FLAG_SCRIPT = 4;
constexpr uint32_t FLAG_DETECT = 8;

void AppendDword(std::string& blob, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        blob += static_cast<char>((value >> (8 * i)) & 0xff);
}

void AppendText(std::string& blob, const std::string& text)
{
    AppendDword(blob, static_cast<uint32_t>(text.size()));
    blob += text;
}

// Writes DefaultConnectionSettings: its version, a change counter, the flags, then the server
// list, the bypass list and the script's address, each with its length before it, and the
// zeros Internet Options leaves at the end.
void WriteConnectionSettings(uint32_t flags, const std::string& servers, const std::string& bypass,
                             const std::string& script)
{
    std::string blob;
    AppendDword(blob, 0x46);
    AppendDword(blob, 1);
    AppendDword(blob, flags);
    AppendText(blob, servers);
    AppendText(blob, bypass);
    AppendText(blob, script);
    blob += std::string(32, '\0');
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, CONNECTIONS_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const LONG written =
        RegSetValueExA(key, "DefaultConnectionSettings", 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size()));
    RegCloseKey(key);
    ASSERT_EQ(written, ERROR_SUCCESS);
}

std::string WwwPath(const char* name)
{
    const char* www = std::getenv("LAUNCHER_TEST_WWW");
    std::string path = std::string("Z:") + (www != nullptr ? www : "") + "/" + name;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

TEST(PlayerProxySettings, NothingStoredIsNoProxy)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, CONNECTIONS_KEY, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS)
    {
        RegDeleteValueA(key, "DefaultConnectionSettings");
        RegCloseKey(key);
    }
    // With nothing stored the system asks for detection, as a fresh Windows does; no script
    // is found on the test's network, so the route is direct.
    const cProxySettings settings = ReadPlayerProxySettings();
    EXPECT_EQ(settings.servers, "");
    EXPECT_EQ(settings.scriptAddress, "");
    const cProxyRoute route = DecideProxyRoute(
        settings, "http", "updates.varnobee.test", 80,
        [&settings] { return RunProxyScript(settings, "http://updates.varnobee.test/"); });
    EXPECT_TRUE(route.Direct());
}

TEST(PlayerProxySettings, ReadsWhatInternetOptionsStores)
{
    struct Case
    {
        const char* what;
        uint32_t flags;
        const char* servers;
        const char* bypass;
        const char* script;
        bool autoDetect;
        const char* expectedServers;
        const char* expectedBypass;
        const char* expectedScript;
    };
    const Case cases[] = {
        {"no proxy", FLAG_DIRECT, "", "", "", false, "", "", ""},
        {"a server and its bypass list", FLAG_DIRECT | FLAG_PROXY, "proxy.varnobee.test:3128",
         "*.lan;<local>", "", false, "proxy.varnobee.test:3128", "*.lan;<local>", ""},
        {"one server a scheme", FLAG_DIRECT | FLAG_PROXY, "http=a.test:1;https=b.test:2", "", "",
         false, "http=a.test:1;https=b.test:2", "", ""},
        // The stored server is not in force while its flag is off.
        {"a server switched off", FLAG_DIRECT, "proxy.varnobee.test:3128", "<local>", "", false, "",
         "", ""},
        {"a script", FLAG_DIRECT | FLAG_SCRIPT, "", "", "http://127.0.0.1/proxy.pac", false, "", "",
         "http://127.0.0.1/proxy.pac"},
        {"detection", FLAG_DIRECT | FLAG_DETECT, "", "", "", true, "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteConnectionSettings(c.flags, c.servers, c.bypass, c.script);
        const cProxySettings settings = ReadPlayerProxySettings();
        EXPECT_EQ(settings.autoDetect, c.autoDetect);
        EXPECT_EQ(settings.servers, c.expectedServers);
        EXPECT_EQ(settings.bypass, c.expectedBypass);
        EXPECT_EQ(settings.scriptAddress, c.expectedScript);
    }
}

TEST(PlayerProxySettings, TheScriptChoosesForEachHost)
{
    {
        std::ofstream pac(WwwPath("proxy.pac"), std::ios::binary | std::ios::trunc);
        pac << "function FindProxyForURL(url, host) {\n"
               "  if (dnsDomainIs(host, \".direct.test\")) return \"DIRECT\";\n"
               "  if (url.substring(0, 6) == \"https:\") return \"PROXY tunnel.test:8443\";\n"
               "  return \"PROXY proxy.test:3128; DIRECT\";\n"
               "}\n";
        ASSERT_TRUE(pac.good());
    }
    cProxySettings settings;
    settings.scriptAddress = "http://127.0.0.1/proxy.pac";
    struct Case
    {
        const char* address;
        bool ran;
        const char* servers;
    };
    const Case cases[] = {
        {"http://updates.varnobee.test/", true, "proxy.test:3128"},
        {"https://updates.varnobee.test:8443/", true, "tunnel.test:8443"},
        {"http://cdn.direct.test/", true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        const cScriptAnswer answer = RunProxyScript(settings, c.address);
        EXPECT_EQ(answer.ran, c.ran);
        EXPECT_EQ(answer.servers, c.servers);
        const std::optional<cProxyServer> chosen = ChooseProxyServer(
            answer.servers, std::string(c.address).substr(0, 5) == "https" ? "https" : "http");
        EXPECT_EQ(chosen.has_value(), *c.servers != '\0');
    }
    // A script that is not there leaves the settings set by hand to decide.
    settings.scriptAddress = "http://127.0.0.1/missing.pac";
    EXPECT_FALSE(RunProxyScript(settings, "http://updates.varnobee.test/").ran);
}

} // namespace
