// The catalogue is one constant table of 220 entries, indexed by id - 100. Several ids share
// one text (100 and 200, 106 and 206). The sources are UTF-8; every text is a wide literal, so
// its characters reach the program unchanged whatever the compiler's execution character set.
#include "product/message_catalogue.h"

#include <cstddef>

int32_t LanguageBase = 0;

namespace
{

constexpr int32_t FIRST_ID = 100;
constexpr int32_t ID_COUNT = 220;
constexpr int32_t BLOCK_SIZE = 20;

const wchar_t* const CATALOGUE_ENGLISH[BLOCK_SIZE] = {
    L"Varnobee Updater",
    L"It has not been possible to update the application. Please try again later.",
    L"One of the update files could not be found. Please try again later.",
    L"You don\u2019t have the required privileges to modify the system registry. Please contact "
    L"your System Administrator.",
    L"There is a new version of the launcher available. The update process will start again.",
    L"Download error code %i",
    // Two spaces, kept: a text here is data that players' reports and support notes quote
    // byte for byte, so it is not tidied.
    L"Invalid  Socket.",
    L"The update server is not available. Please try again later.",
    L"Connection error.",
    L"Invalid response from the server.",
    L"Installation error. Please, try installing the game again.",
    L"Request timeout.",
    L"Starting...",
    L"End",
    L"Play",
    L"Downloading",
    L"Checking the installed files...",
    L"Could not connect through the proxy server %s. Proxy servers that ask for a user name and "
    L"password are not supported.",
    L"The connection to the update server is not trusted.",
    L"The file system of the game's drive (%s) cannot hold files of 4 GB or more. Move the game "
    L"to an NTFS or exFAT drive and update again. The file:",
};

const wchar_t* const CATALOGUE_SPANISH[BLOCK_SIZE] = {
    CATALOGUE_ENGLISH[0],
    L"No ha sido posible realizar la actualizaci\u00f3n. Por favor, int\u00e9ntelo de nuevo "
    L"m\u00e1s "
    L"tarde.",
    L"No ha sido posible encontrar uno de los ficheros de actualizaci\u00f3n. Por favor, "
    L"int\u00e9ntelo de nuevo m\u00e1s tarde.",
    L"No tienes suficientes privilegios para realizar cambios en el registro de sistema. Por "
    L"favor, contacta con tu Administrador de Sistemas.",
    L"Existe una nueva versi\u00f3n del actualizador. El proceso de actualizaci\u00f3n "
    L"empezar\u00e1 "
    L"de nuevo.",
    L"Error de c\u00f3digo %i en la descarga.",
    CATALOGUE_ENGLISH[6],
    L"El servidor de actualizaci\u00f3n no se encuentra disponible. Por favor, int\u00e9ntalo de "
    L"nuevo m\u00e1s tarde.",
    L"Error en la conexi\u00f3n.",
    L"Respuesta incorrecta del servidor.",
    L"Error en la instalaci\u00f3n. Por favor, instale de nuevo el juego.",
    L"Se ha superado el tiempo de espera.",
    L"Inicializando...",
    L"Final",
    L"Jugar",
    L"Descargando",
    L"Comprobando los ficheros instalados...",
    L"No ha sido posible conectar a trav\u00e9s del servidor proxy %s. No se admiten servidores "
    L"proxy que piden usuario y contrase\u00f1a.",
    L"La conexi\u00f3n con el servidor de actualizaci\u00f3n no es de confianza.",
    L"El sistema de archivos de la unidad del juego (%s) no admite archivos de 4 GB o m\u00e1s. "
    L"Mueva el juego a una unidad NTFS o exFAT y vuelva a actualizar. El archivo:",
};

// Traditional Chinese, the block in use. Escapes keep the exact code points (the full-width
// comma U+FF0C among them) independent of how an editor or a compiler reads the file.
const wchar_t* const CATALOGUE_CHINESE[BLOCK_SIZE] = {
    L"Varnobee\u66f4\u65b0", // Varnobee更新
    L"\u76ee\u524d\u7121\u6cd5\u66f4\u65b0\u66f4\u65b0\u61c9\u7528\u7a0b\u5f0f\uff0c"
    L"\u8acb\u7a0d"
    L"\u5f8c\u518d\u8a66", // 目前無法更新更新應用程式，請稍後再試
    L"\u90e8\u5206\u66f4\u65b0\u5143\u4ef6\u907a\u5931\uff0c\u8acb\u7a0d\u5f8c\u518d"
    L"\u8a66", // 部分更新元件遺失，請稍後再試
    L"\u4f60\u6c92\u6709\u4fee\u6539\u7cfb\u7d71\u8a3b\u518a\u8868\u7684\u6b0a\u9650"
    L"\uff0c\u8acb"
    L"\u806f\u7e6b\u4f60\u7684\u7cfb\u7d71\u7ba1\u7406\u54e1", // 你沒有修改系統註冊表的權限，請聯繫你的系統管理員
    L"\u76ee\u524d\u6709\u65b0\u7248\u672c\u91cb\u51fa\uff0c\u66f4\u65b0\u7a0b\u5e8f"
    L"\u5c07\u91cd"
    L"\u65b0\u958b\u59cb",                // 目前有新版本釋出，更新程序將重新開始
    L"\u4e0b\u8f09\u932f\u8aa4\u78bc %i", // 下載錯誤碼 %i
    L"\u9023\u7dda\u7570\u5e38",          // 連線異常
    L"\u66f4\u65b0\u4f3a\u670d\u5668\u7121\u6cd5\u9023\u63a5\uff0c\u8acb\u7a0d\u5f8c"
    L"\u518d\u8a66",                   // 更新伺服器無法連接，請稍後再試
    L"\u9023\u7dda\u932f\u8aa4",       // 連線錯誤
    L"\u7121\u6548\u7684\u56de\u61c9", // 無效的回應
    L"\u5b89\u88dd\u932f\u8aa4\uff0c\u8acb\u91cd\u65b0\u5b89\u88dd\u904a\u6232", // 安裝錯誤，請重新安裝遊戲
    L"\u8981\u6c42\u903e\u6642",                                                 // 要求逾時
    L"\u958b\u59cb",                                                             // 開始
    L"\u7d50\u675f",                                                             // 結束
    L"\u958b\u59cb\u904a\u6232",                                                 // 開始遊戲
    L"\u4e0b\u8f09\u4e2d",                                                       // 下載中
    L"\u6b63\u5728\u6aa2\u67e5\u5df2\u5b89\u88dd\u7684\u6a94\u6848...", // 正在檢查已安裝的檔案...
    // 無法透過代理伺服器 %s 連線，目前不支援需要帳號密碼的代理伺服器
    L"\u7121\u6cd5\u900f\u904e\u4ee3\u7406\u4f3a\u670d\u5668 %s \u9023\u7dda\uff0c"
    L"\u76ee\u524d\u4e0d\u652f\u63f4\u9700\u8981\u5e33\u865f\u5bc6\u78bc\u7684\u4ee3"
    L"\u7406\u4f3a\u670d\u5668",
    // 與更新伺服器的連線不受信任
    L"\u8207\u66f4\u65b0\u4f3a\u670d\u5668\u7684\u9023\u7dda\u4e0d\u53d7\u4fe1\u4efb",
    // 遊戲所在磁碟的檔案系統（%s）無法存放 4 GB 以上的檔案，請將遊戲移到 NTFS 或 exFAT
    // 磁碟後再更新。檔案：
    L"\u904a\u6232\u6240\u5728\u78c1\u789f\u7684\u6a94\u6848\u7cfb\u7d71\uff08%s\uff09"
    L"\u7121\u6cd5\u5b58\u653e 4 GB \u4ee5\u4e0a\u7684\u6a94\u6848\uff0c\u8acb\u5c07"
    L"\u904a\u6232\u79fb\u5230 NTFS \u6216 exFAT \u78c1\u789f\u5f8c\u518d\u66f4\u65b0"
    L"\u3002\u6a94\u6848\uff1a",
};

struct cCatalogue
{
    const wchar_t* texts[ID_COUNT];

    constexpr cCatalogue() : texts()
    {
        for (int32_t i = 0; i < ID_COUNT; ++i)
            texts[i] = L"";
        for (int32_t i = 0; i < BLOCK_SIZE; ++i)
        {
            texts[i] = CATALOGUE_ENGLISH[i];
            texts[100 + i] = CATALOGUE_SPANISH[i];
            texts[200 + i] = CATALOGUE_CHINESE[i];
        }
    }
};

const cCatalogue CATALOGUE;

} // namespace

const wchar_t* GetMessageText(int32_t id)
{
    // One unsigned comparison rejects ids below 100 (negative ones included) and above 319.
    const uint32_t index = static_cast<uint32_t>(id) - static_cast<uint32_t>(FIRST_ID);
    if (index >= static_cast<uint32_t>(ID_COUNT))
        return L"";
    return CATALOGUE.texts[index];
}
