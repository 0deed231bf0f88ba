// Owners of what WinHTTP hands out for the proxy decision: a session handle, closed by the
// destructor, and the wide strings of its proxy structures, which the caller frees with
// GlobalFree.
#pragma once

#include <windows.h>
#include <winhttp.h>

class cWinHttpHandle
{
public:
    explicit cWinHttpHandle(HINTERNET handle) : m_handle(handle) {}
    ~cWinHttpHandle()
    {
        if (m_handle != nullptr)
            WinHttpCloseHandle(m_handle);
    }
    cWinHttpHandle(const cWinHttpHandle&) = delete;
    cWinHttpHandle& operator=(const cWinHttpHandle&) = delete;

    HINTERNET Get() const { return m_handle; }

private:
    HINTERNET m_handle;
};

// One string of a WINHTTP_CURRENT_USER_IE_PROXY_CONFIG or WINHTTP_PROXY_INFO, taken over
// from the structure once the call has filled it.
class cWinHttpString
{
public:
    explicit cWinHttpString(LPWSTR text) : m_text(text) {}
    ~cWinHttpString()
    {
        if (m_text != nullptr)
            GlobalFree(m_text);
    }
    cWinHttpString(const cWinHttpString&) = delete;
    cWinHttpString& operator=(const cWinHttpString&) = delete;

    const wchar_t* Get() const { return m_text; }

private:
    LPWSTR m_text;
};
