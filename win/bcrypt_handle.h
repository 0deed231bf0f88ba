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

class cBcryptHash
{
public:
    cBcryptHash() = default;
    ~cBcryptHash()
    {
        if (m_handle != nullptr)
            BCryptDestroyHash(m_handle);
    }
    cBcryptHash(const cBcryptHash&) = delete;
    cBcryptHash& operator=(const cBcryptHash&) = delete;

    // Where a creating call stores the new hash object; only for an empty owner.
    BCRYPT_HASH_HANDLE* Receive() { return &m_handle; }
    BCRYPT_HASH_HANDLE Get() const { return m_handle; }

private:
    BCRYPT_HASH_HANDLE m_handle = nullptr;
};

class cBcryptKey
{
public:
    cBcryptKey() = default;
    ~cBcryptKey()
    {
        if (m_handle != nullptr)
            BCryptDestroyKey(m_handle);
    }
    cBcryptKey(const cBcryptKey&) = delete;
    cBcryptKey& operator=(const cBcryptKey&) = delete;

    // Where an importing call stores the new key; only for an empty owner.
    BCRYPT_KEY_HANDLE* Receive() { return &m_handle; }
    BCRYPT_KEY_HANDLE Get() const { return m_handle; }

private:
    BCRYPT_KEY_HANDLE m_handle = nullptr;
};
