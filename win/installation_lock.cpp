#include "win/installation_lock.h"

#include "product/installation_names.h"
#include "win/file.h"

#include <cstdio>
#include <cstdlib>

namespace
{

// Between two attempts on a held lock; a launcher that is ending lets go within a few.
constexpr DWORD LOCK_RETRY_MS = 100;
// How long a lock file that is being deleted (its holder has just ended) is waited for.
constexpr DWORD LOCK_LEAVING_WAIT_MS = 2000;
// How long the second launcher looks for the holder's process id (written just after the
// holder opened the file) and then for its window (which comes up once its start-up is done).
constexpr DWORD LOCK_HOLDER_WAIT_MS = 5000;

std::string LockPath(const std::string& installPath)
{
    return installPath + "\\" + INSTALL_LOCK_NAME;
}

// The holder's process id as the lock file says it, or 0.
DWORD ReadHolder(const std::string& installPath)
{
    // The holder shares reading, and has it open for writing: both must be shared here.
    cFile file;
    if (!file.Open(LockPath(installPath).c_str(), GENERIC_READ,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING))
        return 0;
    char text[16] = {};
    DWORD read = 0;
    if (!file.Read(text, sizeof(text) - 1, read) || read == 0)
        return 0;
    text[read] = '\0';
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

struct cWindowSearch
{
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindProcessWindow(HWND window, LPARAM parameter)
{
    cWindowSearch& search = *reinterpret_cast<cWindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || !IsWindowVisible(window) ||
        GetWindow(window, GW_OWNER) != nullptr)
        return TRUE;
    search.found = window;
    return FALSE;
}

} // namespace

cInstallationLock::eOutcome cInstallationLock::Take(const std::string& installPath,
                                                    DWORD waitMilliseconds)
{
    const std::string path = LockPath(installPath);
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG deadline = start + waitMilliseconds;
    for (;;)
    {
        // Readers may look at the holder's id; nobody else may open it for writing. The file
        // goes with the last handle, so the installation keeps no trace of it once the
        // launcher has ended, however it ended.
        m_file.Attach(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (m_file.IsOpen())
            break;
        const DWORD error = GetLastError();
        // A lock whose holder has just ended is on its way out: the system refuses it until
        // it is gone, which takes a moment.
        const bool leaving =
            error == ERROR_ACCESS_DENIED && GetTickCount64() < start + LOCK_LEAVING_WAIT_MS;
        if (error != ERROR_SHARING_VIOLATION && !leaving)
            return LOCK_UNAVAILABLE;
        if (error == ERROR_SHARING_VIOLATION && GetTickCount64() >= deadline)
            return LOCK_HELD;
        Sleep(LOCK_RETRY_MS);
    }
    char text[16];
    const int length =
        std::snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    DWORD written = 0;
    SetFilePointer(m_file.Get(), 0, nullptr, FILE_BEGIN);
    WriteFile(m_file.Get(), text, static_cast<DWORD>(length), &written, nullptr);
    SetEndOfFile(m_file.Get());
    return LOCK_TAKEN;
}

void ShowLockHolder(const std::string& installPath)
{
    const ULONGLONG deadline = GetTickCount64() + LOCK_HOLDER_WAIT_MS;
    for (;;)
    {
        cWindowSearch search{ReadHolder(installPath), nullptr};
        if (search.processId != 0)
            EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr)
        {
            if (IsIconic(search.found))
                ShowWindow(search.found, SW_RESTORE);
            SetForegroundWindow(search.found);
            return;
        }
        if (GetTickCount64() >= deadline)
            return;
        Sleep(LOCK_RETRY_MS);
    }
}
