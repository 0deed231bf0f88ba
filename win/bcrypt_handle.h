// Owners of Windows CNG (bcrypt.dll) objects: an algorithm provider, a hash object, a key.
// Each is closed by its destructor and never copied. CNG answers with NTSTATUS, negative on
// failure.
#pragma once

#include <windows.h>

#include <bcrypt.h>

inline bool Succeeded(NTSTATUS status)
{
    return status >= 0;
}

class cBcryptAlgorithm
{
public:
    // Empty when the provider could not be opened.
    explicit cBcryptAlgorithm(LPCWSTR name)
    {
        if (!Succeeded(BCryptOpenAlgorithmProvider(&m_handle, name, nullptr, 0)))
            m_handle = nullptr;
    }
    ~cBcryptAlgorithm()
    {
        if (m_handle != nullptr)
            BCryptCloseAlgorithmProvider(m_handle, 0);
    }
    cBcryptAlgorithm(const cBcryptAlgorithm&) = delete;
    cBcryptAlgorithm& operator=(const cBcryptAlgorithm&) = delete;

    BCRYPT_ALG_HANDLE Get() const { return m_handle; }

private:
    BCRYPT_ALG_HANDLE m_handle = nullptr;
};

// A hash object or a key: both are destroyed by a call of their own.
template <typename tHandle, NTSTATUS(WINAPI* tDestroy)(tHandle)> class cBcryptObject
{
public:
    cBcryptObject() = default;
    ~cBcryptObject()
    {
        if (m_handle != nullptr)
            tDestroy(m_handle);
    }
    cBcryptObject(const cBcryptObject&) = delete;
    cBcryptObject& operator=(const cBcryptObject&) = delete;

    // Where a creating or importing call stores the new object; only for an empty owner.
    tHandle* Receive() { return &m_handle; }
    tHandle Get() const { return m_handle; }

private:
    tHandle m_handle = nullptr;
};

using cBcryptHash = cBcryptObject<BCRYPT_HASH_HANDLE, BCryptDestroyHash>;
using cBcryptKey = cBcryptObject<BCRYPT_KEY_HANDLE, BCryptDestroyKey>;
