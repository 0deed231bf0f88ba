// Owner of one registry key opened for reading, closed by the destructor.
#pragma once

#include <windows.h>

class cRegistryKey
{
public:
    // Empty (Get() is nullptr) when the key could not be opened.
    cRegistryKey(HKEY parent, const char* subKey)
    {
        if (RegOpenKeyExA(parent, subKey, 0, KEY_READ, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~cRegistryKey()
    {
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    cRegistryKey(const cRegistryKey&) = delete;
    cRegistryKey& operator=(const cRegistryKey&) = delete;

    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};
