// The ATL stand-in's owners of COM resources: an interface pointer and a BSTR, each released
// by its destructor. Not copyable: the launcher never shares them.
#pragma once

#include <ole2.h>

template <class T> class CComPtr
{
public:
    CComPtr() = default;
    ~CComPtr() { Release(); }
    CComPtr(const CComPtr&) = delete;
    CComPtr& operator=(const CComPtr&) = delete;

    // For out-parameters: the pointer must be empty, as ATL asserts.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    operator T*() const { return p; }

    void Release()
    {
        if (p != nullptr)
        {
            T* held = p;
            p = nullptr;
            held->Release();
        }
    }

    T* p = nullptr;
};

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
