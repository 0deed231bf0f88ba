/*
 * Checks GetMessageText, which maps an id to a wide text, over three blocks of 20 ids starting at
 * 100, 200 and 300. The first tests cover the shape of the catalogue: which ids have a text and
 * which texts are shared. The later ones compare exact wording, mostly through a UTF-8 table that
 * FromUtf8 decodes.
 */
#include "product/message_catalogue.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace
{

// Takes the ids right beside the blocks, some inside the gaps, and the extremes of the type.
// EXPECT_STREQ tells a null pointer from L"", so the result must be a real empty string.
TEST(MessageCatalogue, IdsWithoutTextGiveTheEmptyText)
{
    for (int32_t id :
         {99, 320, 150, 120, 199, 250, 220, 299, 0, -1, -300, 1000, INT32_MIN, INT32_MAX})
        EXPECT_STREQ(GetMessageText(id), L"") << "id " << id;
}

TEST(MessageCatalogue, EveryBlockIsFullAndTheGapsAreEmpty)
{
    for (int32_t id = 100; id <= 319; ++id)
    {
        // For example 119 gives 19 and must have a text; 120 gives 20 and must be empty.
        const bool inBlock = (id % 100) < 20;
        EXPECT_EQ(std::wcslen(GetMessageText(id)) > 0, inBlock) << "id " << id;
    }
}

TEST(MessageCatalogue, SharedTexts)
{
    // This compares pointers, not characters: both ids must return the very same array.
    EXPECT_EQ(GetMessageText(100), GetMessageText(200));
    EXPECT_EQ(GetMessageText(106), GetMessageText(206));
    EXPECT_STREQ(GetMessageText(106), L"Invalid  Socket.");
}

// Expected texts written as plain UTF-8 characters, decoded at run time: an independent
// spelling of what the catalogue holds as escapes.
std::wstring FromUtf8(const char* text)
{
    std::wstring out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0)
    {
        uint32_t c = *p++;
        // A lead byte from 0xE0 has two bytes after it, one from 0xC0 has one, and ASCII none.
        // Four-byte sequences are not handled, so the table must stay within U+FFFF, which also
        // fits a 16-bit wchar_t. For example E6 9B B4 starts as 6, becomes 0x19B and ends as
        // 0x66F4.
        int more = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        while (more-- > 0)
            c = (c << 6) | (*p++ & 0x3Fu);
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

// `utf8` is an ordinary literal, so the compiler has to read the source and store its strings as
// UTF-8 for the comparison to hold.
struct ExactText
{
    int32_t id;
    const char* utf8;
};

// The characters that are easiest to lose on the way through an editor, a compiler or a
// resource compiler: full-width commas, the typographic apostrophe, the doubled blank.
const ExactText EXACT_TEXTS[] = {
    {300, "Varnobee更新"},
    {301, "目前無法更新更新應用程式，請稍後再試"},
    {302, "部分更新元件遺失，請稍後再試"},
    {303, "你沒有修改系統註冊表的權限，請聯繫你的系統管理員"},
    {304, "目前有新版本釋出，更新程序將重新開始"},
    {305, "下載錯誤碼 %i"},
    {306, "連線異常"},
    {307, "更新伺服器無法連接，請稍後再試"},
    {308, "連線錯誤"},
    {309, "無效的回應"},
    {310, "安裝錯誤，請重新安裝遊戲"},
    {311, "要求逾時"},
    {312, "開始"},
    {313, "結束"},
    {314, "開始遊戲"},
    {315, "下載中"},
    {316, "正在檢查已安裝的檔案..."},
    {317, "無法透過代理伺服器 %s 連線，目前不支援需要帳號密碼的代理伺服器"},
    {319, "遊戲所在磁碟的檔案系統（%s）無法存放 4 GB 以上的檔案，請將遊戲移到 NTFS 或 exFAT "
          "磁碟後再更新。檔案："},
    {119,
     "The file system of the game's drive (%s) cannot hold files of 4 GB or more. Move the game "
     "to an NTFS or exFAT drive and update again. The file:"},
    {219, "El sistema de archivos de la unidad del juego (%s) no admite archivos de 4 GB o más. "
          "Mueva el juego a una unidad NTFS o exFAT y vuelva a actualizar. El archivo:"},
    {117, "Could not connect through the proxy server %s. Proxy servers that ask for a user name "
          "and password are not supported."},
    {217, "No ha sido posible conectar a través del servidor proxy %s. No se admiten servidores "
          "proxy que piden usuario y contraseña."},
    {318, "與更新伺服器的連線不受信任"},
    {118, "The connection to the update server is not trusted."},
    {218, "La conexión con el servidor de actualización no es de confianza."},
    {116, "Checking the installed files..."},
    {216, "Comprobando los ficheros instalados..."},
    {103, "You don’t have the required privileges to modify the system registry. Please "
          "contact your System Administrator."},
    {105, "Download error code %i"},
    {201, "No ha sido posible realizar la actualización. Por favor, inténtelo de nuevo más tarde."},
    {205, "Error de código %i en la descarga."},
    {212, "Inicializando..."},
    {115, "Downloading"},
};

TEST(MessageCatalogue, ExactCharacters)
{
    for (const ExactText& expected : EXACT_TEXTS)
    {
        EXPECT_EQ(std::wstring(GetMessageText(expected.id)), FromUtf8(expected.utf8))
            << "id " << expected.id;
    }
}

// The MSG_ constants are offsets that are added to the first id of a block. The expected texts are
// escapes here, so this test depends on neither FromUtf8 nor the encoding of the source.
TEST(MessageCatalogue, LookedUpFromTheChineseBlock)
{
    const int32_t base = 300;
    EXPECT_EQ(std::wstring(GetMessageText(base + MSG_TITLE)), L"Varnobee\u66f4\u65b0");
    EXPECT_EQ(std::wstring(GetMessageText(base + MSG_DOWNLOAD_ERROR)),
              L"\u4e0b\u8f09\u932f\u8aa4\u78bc %i");
    EXPECT_EQ(std::wstring(GetMessageText(base + MSG_DOWNLOADING)), L"\u4e0b\u8f09\u4e2d");
}

} // namespace
