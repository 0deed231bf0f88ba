// Stands in for the game that the launcher starts: no window, only a mark that the tests
// read. Each start appends one JSON line to "game-started.txt" in its current directory
// with the command line it was given and that directory, so a test can tell how often,
// how and where the game was started.

#include "tests/tools_win/json_text.h"

#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t directory[MAX_PATH * 4] = {};
    GetCurrentDirectoryW(static_cast<DWORD>(sizeof directory / sizeof directory[0]), directory);
    std::string line = "{\"command_line\":" + JsonString(GetCommandLineW()) +
                       ",\"current_directory\":" + JsonString(directory) + "}\r\n";
    HANDLE file =
        CreateFileW(L"game-started.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return ok ? 0 : 1;
}
