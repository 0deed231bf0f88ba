// The words the window shows for what the update task reports: each failure, and each
// download's result code, to its text in the build's block, the download error's code in place
// of its "%i", and the status line that names a download.
#include "ui/update_texts.h"

#include "net/download_result.h"
#include "product/message_catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{

// Sets the block in use for one test, as the start-up does once for the process.
class cUpdateTextsTest : public ::testing::Test
{
protected:
    void TearDown() override { LanguageBase = m_before; }
    static void Use(int32_t block) { LanguageBase = block; }

private:
    const int32_t m_before = LanguageBase;
};

struct cFailureCase
{
    const char* label;
    cUpdateFailure failure;
    const wchar_t* english;
};

class cFailureTextTest : public cUpdateTextsTest, public ::testing::WithParamInterface<cFailureCase>
{
};

TEST_P(cFailureTextTest, ShowsTheCataloguesText)
{
    Use(100);
    EXPECT_EQ(FailureText(GetParam().failure), GetParam().english);
}

const wchar_t* const UPDATE_FAILED =
    L"It has not been possible to update the application. Please try again later.";
const wchar_t* const INVALID_RESPONSE = L"Invalid response from the server.";

cUpdateFailure Download(int32_t code)
{
    return cUpdateFailure(eUpdateFailure::DOWNLOAD, code, "127.0.0.1");
}

cUpdateFailure ThroughProxy(int32_t code)
{
    return cUpdateFailure(eUpdateFailure::DOWNLOAD, code, "updates.example.com",
                          "proxy.corp.example:3128");
}

const wchar_t* const PROXY_REFUSED =
    L"Could not connect through the proxy server proxy.corp.example:3128. Proxy servers that ask "
    L"for a user name and password are not supported.";

const cFailureCase FAILURE_CASES[] = {
    {"Socket", Download(SF_ERROR_SOCKET), L"Invalid  Socket."},
    {"Resolve", Download(SF_ERROR_RESOLVE),
     L"The update server is not available. Please try again later."},
    {"Connect", Download(SF_ERROR_CONNECT), L"Connection error."},
    {"Status", Download(SF_ERROR_STATUS), INVALID_RESPONSE},
    {"ServerStatus", Download(SF_ERROR_SERVER_STATUS), INVALID_RESPONSE},
    {"NotFound", Download(SF_ERROR_NOT_FOUND), INVALID_RESPONSE},
    {"Length", Download(SF_ERROR_LENGTH), INVALID_RESPONSE},
    {"Digest", Download(SF_ERROR_DIGEST), UPDATE_FAILED},
    {"Oversize", Download(SF_ERROR_OVERSIZE), UPDATE_FAILED},
    {"Alias", Download(SF_ERROR_ALIAS), UPDATE_FAILED},
    {"Keep", Download(SF_ERROR_KEEP), UPDATE_FAILED},
    {"Timeout", Download(SF_ERROR_TIMEOUT), L"Request timeout."},
    {"Tls", Download(SF_ERROR_TLS), L"The connection to the update server is not trusted."},
    {"Certificate", Download(SF_ERROR_CERTIFICATE),
     L"The connection to the update server is not trusted."},
    {"ReceiveReset", Download(10054), L"Download error code 10054"},
    {"Short", Download(SF_ERROR_SHORT), L"Download error code 20002"},
    {"Open", Download(SF_ERROR_OPEN), L"Download error code 20005"},
    {"Negative", Download(-7), L"Download error code -7"},
    {"Lowest", Download(INT32_MIN), L"Download error code -2147483648"},
    // The player's proxy, named.
    {"ProxyUnreachable", ThroughProxy(SF_ERROR_PROXY_CONNECT), PROXY_REFUSED},
    {"ProxySignIn", ThroughProxy(SF_ERROR_PROXY_AUTH), PROXY_REFUSED},
    {"ProxyRefused", ThroughProxy(SF_ERROR_PROXY_REFUSED), PROXY_REFUSED},
    {"ProxyGateway", ThroughProxy(SF_ERROR_PROXY_GATEWAY), PROXY_REFUSED},
    // A host's own answer through the proxy is the host's.
    {"StatusThroughProxy", ThroughProxy(SF_ERROR_STATUS), INVALID_RESPONSE},
    // No record is a release that cannot be trusted, whatever the status said.
    {"RecordMissing",
     cUpdateFailure(eUpdateFailure::RECORD_MISSING, SF_ERROR_NOT_FOUND, "127.0.0.1"),
     UPDATE_FAILED},
    {"RecordMissingStatus",
     cUpdateFailure(eUpdateFailure::RECORD_MISSING, SF_ERROR_STATUS, "127.0.0.1"), UPDATE_FAILED},
    {"ListNotTrusted", cUpdateFailure(eUpdateFailure::LIST_NOT_TRUSTED), UPDATE_FAILED},
    {"ListLeavesInstallation", cUpdateFailure(eUpdateFailure::LIST_LEAVES_INSTALLATION),
     INVALID_RESPONSE},
    {"InstallationMissing", cUpdateFailure(eUpdateFailure::INSTALLATION_MISSING),
     L"Installation error. Please, try installing the game again."},
    {"NotWritten", cUpdateFailure(eUpdateFailure::NOT_WRITTEN), UPDATE_FAILED},
    {"CheckNotStarted", cUpdateFailure(eUpdateFailure::CHECK_NOT_STARTED), UPDATE_FAILED},
    {"OutOfMemory", cUpdateFailure(eUpdateFailure::OUT_OF_MEMORY), UPDATE_FAILED},
};
INSTANTIATE_TEST_SUITE_P(Failures, cFailureTextTest, ::testing::ValuesIn(FAILURE_CASES),
                         [](const ::testing::TestParamInfo<cFailureCase>& tested)
                         { return std::string(tested.param.label); });

// The code takes the place of "%i" wherever the block's format has it.
TEST_F(cUpdateTextsTest, TheDownloadErrorsCodeInEachBlock)
{
    Use(200);
    EXPECT_EQ(FailureText(Download(10054)), L"Error de c\u00f3digo 10054 en la descarga.");
    Use(300);
    EXPECT_EQ(FailureText(Download(10054)), L"\u4e0b\u8f09\u932f\u8aa4\u78bc 10054");
    EXPECT_EQ(FailureText(Download(SF_ERROR_CONNECT)), GetMessageText(300 + MSG_CONNECTION_ERROR));
    EXPECT_EQ(FailureText(cUpdateFailure(eUpdateFailure::NOT_WRITTEN)),
              GetMessageText(300 + MSG_UPDATE_FAILED));
}

// The proxy's name takes the place of "%s" in each block.
TEST_F(cUpdateTextsTest, TheProxysNameInEachBlock)
{
    Use(200);
    EXPECT_EQ(FailureText(ThroughProxy(SF_ERROR_PROXY_AUTH)),
              L"No ha sido posible conectar a trav\u00e9s del servidor proxy "
              L"proxy.corp.example:3128. No se admiten servidores proxy que piden usuario y "
              L"contrase\u00f1a.");
    Use(300);
    EXPECT_EQ(FailureText(ThroughProxy(SF_ERROR_PROXY_AUTH)),
              L"\u7121\u6cd5\u900f\u904e\u4ee3\u7406\u4f3a\u670d\u5668 proxy.corp.example:3128 "
              L"\u9023\u7dda\uff0c\u76ee\u524d\u4e0d\u652f\u63f4\u9700\u8981\u5e33\u865f\u5bc6"
              L"\u78bc\u7684\u4ee3\u7406\u4f3a\u670d\u5668");
    // The longest name a proxy setting may give (a 253-character host, a port) still leaves
    // the box's text whole up to the name.
    Use(100);
    const std::string longName = std::string(253, 'p') + ":65535";
    const std::wstring text = FailureText(
        cUpdateFailure(eUpdateFailure::DOWNLOAD, SF_ERROR_PROXY_REFUSED, "h", longName));
    EXPECT_EQ(text.size(), UPDATE_FAILURE_TEXT_SIZE - 1);
    EXPECT_EQ(text.rfind(L"Could not connect through the proxy server pppp", 0), 0u);
}

// The host a failure names changes nothing of what the player reads.
TEST_F(cUpdateTextsTest, TheHostIsNotShown)
{
    Use(100);
    EXPECT_EQ(FailureText(cUpdateFailure(eUpdateFailure::DOWNLOAD, 10054, "origin.example")),
              L"Download error code 10054");
}

TEST_F(cUpdateTextsTest, EveryFailureTextFitsTheBox)
{
    for (const int32_t block : {100, 200, 300})
    {
        Use(block);
        for (const cFailureCase& c : FAILURE_CASES)
            EXPECT_LT(FailureText(c.failure).size(), UPDATE_FAILURE_TEXT_SIZE) << c.label;
    }
}

// The volume's text names the file system and, after it, the file whole, whatever its length:
// the player must know which file and why.
TEST_F(cUpdateTextsTest, TheVolumeTextNamesTheFileSystemAndTheWholeFile)
{
    cUpdateFailure failure(eUpdateFailure::VOLUME_TOO_SMALL);
    failure.fileSystem = "FAT32";
    failure.localPath = "data/" + std::string(200, 'x') + ".pak";
    Use(100);
    const std::wstring english = FailureText(failure);
    EXPECT_EQ(english,
              L"The file system of the game's drive (FAT32) cannot hold files of 4 GB or more. "
              L"Move the game to an NTFS or exFAT drive and update again. The file: data/" +
                  std::wstring(200, L'x') + L".pak");
    Use(300);
    const std::wstring chinese = FailureText(failure);
    EXPECT_NE(chinese.find(L"\uff08FAT32\uff09"), std::wstring::npos)
        << "the file system in its place";
    EXPECT_EQ(chinese.substr(chinese.size() - 210), L" data/" + std::wstring(200, L'x') + L".pak");
}

TEST_F(cUpdateTextsTest, TheStatusLineNamesTheDownload)
{
    Use(100);
    EXPECT_EQ(DownloadingText("dir/a b.pak"), L"Downloadingdir/a b.pak");
    EXPECT_EQ(DownloadingText("m\xfas\xe9"
                              "ca.pak"),
              L"Downloadingm\u00fas\u00e9ca.pak");
    Use(300);
    EXPECT_EQ(DownloadingText("Launcher.exe"), L"\u4e0b\u8f09\u4e2dLauncher.exe");
    EXPECT_EQ(std::wstring(UpdateText(MSG_END)), GetMessageText(300 + MSG_END));
}

TEST(WidenBytes, EachByteBecomesTheCodeUnitOfItsValue)
{
    EXPECT_EQ(WidenBytes("a \xe1\xf1"), L"a \u00e1\u00f1");
    EXPECT_EQ(WidenBytes(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(WidenBytes(std::string(300, 'x')), std::wstring(255, L'x'));
}

} // namespace
