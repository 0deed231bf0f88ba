// The ATL stand-in's owners of COM resources: an interface pointer and a BSTR, each released
// by its destructor. Not copyable: the launcher never shares them.
#pragma once

#include "win/com_ptr.h"

#include <ole2.h>

// ATL's name for the interface owner; the one implementation is the project's own.
template <class T> using CComPtr = cComPtr<T>;

class CComBSTR
{
public:
    CComBSTR() = default;
    // Through the thread's ANSI code page; stays empty (nullptr) when the text cannot be converted.
    explicit CComBSTR(LPCSTR text)
    {
        const int length =
            ::MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
        if (length <= 0)
            return;
        m_str = ::SysAllocStringLen(nullptr, static_cast<UINT>(length - 1));
        if (m_str != nullptr && ::MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text, -1,
                                                      m_str, length) != length)
            Empty();
    }
    ~CComBSTR() { Empty(); }
    CComBSTR(const CComBSTR&) = delete;
    CComBSTR& operator=(const CComBSTR&) = delete;

    operator BSTR() const { return m_str; }
    void Empty()
    {
        ::SysFreeString(m_str);
        m_str = nullptr;
    }

    BSTR m_str = nullptr;
};
