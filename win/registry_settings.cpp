// Registry settings. Every call opens, reads and closes the key anew, so a value changed while
// the launcher runs is seen by the next call. Nothing here writes to the registry.
#include "win/registry_settings.h"

#include "win/registry_key.h"

#include <vector>

namespace
{

constexpr const char* SETTINGS_GAME_KEY = "Software\\Quelmo\\Varnobee";
constexpr DWORD SETTINGS_FIRST_QUERY_SIZE = 260;
// One byte more than the value buffer, as the expansion may need room for its terminator.
constexpr DWORD SETTINGS_FIRST_EXPANSION_SIZE = 261;

// The bytes of `data` up to its first NUL, or all of them when it holds none: a value stored
// without a terminator yields exactly its bytes.
std::string TextUpToNul(const std::vector<char>& data, size_t count)
{
    size_t length = 0;
    while (length < count && data[length] != '\0')
        ++length;
    return std::string(data.data(), length);
}

} // namespace

bool ReadRegistryString(HKEY key, const char* valueName, std::string& out)
{
    std::vector<char> data(SETTINGS_FIRST_QUERY_SIZE, '\0');
    DWORD type = 0;
    DWORD size = SETTINGS_FIRST_QUERY_SIZE;
    LONG result = RegQueryValueExA(key, valueName, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &size);
    if (result == ERROR_MORE_DATA)
    {
        data.assign(size, '\0');
        result = RegQueryValueExA(key, valueName, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
    }
    if (result != ERROR_SUCCESS)
        return false;
    // On success `size` is the number of bytes the value holds; never read past them.
    const size_t stored = size < data.size() ? size : data.size();

    if (type == REG_SZ)
    {
        out = TextUpToNul(data, stored);
        return true;
    }
    if (type != REG_EXPAND_SZ)
        return false;

    const std::string unexpanded = TextUpToNul(data, stored);
    std::vector<char> expanded(SETTINGS_FIRST_EXPANSION_SIZE, '\0');
    DWORD needed = ExpandEnvironmentStringsA(unexpanded.c_str(), expanded.data(),
                                             SETTINGS_FIRST_EXPANSION_SIZE);
    if (needed > SETTINGS_FIRST_EXPANSION_SIZE)
    {
        expanded.assign(needed, '\0');
        needed = ExpandEnvironmentStringsA(unexpanded.c_str(), expanded.data(), needed);
    }
    if (needed == 0 || needed > expanded.size())
        return false;
    out = TextUpToNul(expanded, expanded.size());
    return true;
}

bool GetInstallPath(std::string& out)
{
    cRegistryKey key(HKEY_CURRENT_USER, SETTINGS_GAME_KEY);
    if (key.Get() == nullptr)
        return false;
    std::string path;
    if (!ReadRegistryString(key.Get(), "InstallPath", path) || path.empty())
        return false;
    out = path;
    return true;
}
