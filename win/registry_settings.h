// The launcher's one run-time setting, the installation directory, read from
// HKEY_CURRENT_USER\Software\Quelmo\Varnobee with the narrow registry functions. Read only:
// the key is opened and closed within each call. (The installer also writes a language code,
// "Lenguaje"; the launcher shows the block it was built with, so it does not read it.)
#pragma once

#include <windows.h>

#include <string>

// One REG_SZ or REG_EXPAND_SZ (expanded) value of an open key. `out` is replaced only on
// success; any other type, a missing value or a failed expansion gives false.
bool ReadRegistryString(HKEY key, const char* valueName, std::string& out);

// "InstallPath", read anew on every call (the start-up calls it once, and every later step
// works in the directory it entered); true only when it was read and is not empty.
bool GetInstallPath(std::string& out);
