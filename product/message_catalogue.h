// The texts the launcher shows at run time, in three language blocks of nineteen messages
// (English from id 100, Spanish from 200, Traditional Chinese from 300). Callers always ask
// for LanguageBase plus an MSG_ offset. Portable: constant data, no Windows calls.
#pragma once

#include <cstdint>

enum : int32_t
{
    MSG_TITLE = 0,
    MSG_UPDATE_FAILED = 1,
    MSG_FILE_MISSING = 2,
    MSG_NO_REGISTRY_RIGHTS = 3,
    MSG_NEW_LAUNCHER = 4,
    MSG_DOWNLOAD_ERROR = 5,
    MSG_INVALID_SOCKET = 6,
    MSG_SERVER_UNAVAILABLE = 7,
    MSG_CONNECTION_ERROR = 8,
    MSG_INVALID_RESPONSE = 9,
    MSG_INSTALL_ERROR = 10,
    MSG_TIMEOUT = 11,
    MSG_STARTING = 12,
    MSG_END = 13,
    MSG_PLAY = 14,
    MSG_DOWNLOADING = 15,
    // The repair's status while it reads the installed files.
    MSG_CHECKING = 16,
    // The player's proxy refused or could not be reached; "%s" stands for its name. Also says
    // that proxies asking for a sign-in are not supported.
    MSG_PROXY_REFUSED = 17,
    // An https update host's connection failed its checks: a certificate the system does not
    // trust for the host's name, a refused handshake, a server below TLS 1.2.
    MSG_UNTRUSTED = 18,
    // The installation's volume cannot hold a listed file: a format with one "%s" for the
    // file system's name; the window puts the file after it.
    MSG_VOLUME_TOO_SMALL = 19,
};

// The block in use: 0 until the start-up sets it to the build's block (BUILD_LANGUAGE), once,
// before any text is looked up.
extern int32_t LanguageBase;

// The catalogue's text for `id`, or "" for an id without one. Never fails; the text is
// constant for the life of the process.
const wchar_t* GetMessageText(int32_t id);
