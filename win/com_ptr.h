// Owner of one reference to a COM interface: released by the destructor, never copied. Its
// calls are ATL's CComPtr's (the ATL stand-in in ui/atl/ names it so), so code that holds
// interfaces reads the same with either.
#pragma once

#include <unknwn.h>

template <class T> class cComPtr
{
public:
    cComPtr() = default;
    ~cComPtr() { Release(); }
    cComPtr(const cComPtr&) = delete;
    cComPtr& operator=(const cComPtr&) = delete;

    // For out-parameters (QueryInterface, CoCreateInstance): the owner must be empty.
    T** operator&() { return &m_pointer; }
    T* operator->() const { return m_pointer; }
    operator T*() const { return m_pointer; }

    // A new reference for the caller in *out; the owner keeps its own.
    HRESULT CopyTo(T** out) const
    {
        if (out == nullptr)
            return E_POINTER;
        *out = m_pointer;
        if (m_pointer != nullptr)
            m_pointer->AddRef();
        return S_OK;
    }
    // Lets go of the reference without releasing it; the caller owns it from here.
    T* Detach()
    {
        T* held = m_pointer;
        m_pointer = nullptr;
        return held;
    }
    void Release()
    {
        if (T* held = Detach())
            held->Release();
    }

private:
    T* m_pointer = nullptr;
};
