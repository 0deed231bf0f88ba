// The launcher's two settings, read from HKEY_CURRENT_USER\Software\Quelmo\Varnobee with the
// narrow registry functions. Read only: the key is opened and closed within each call.
#pragma once

#include <windows.h>

#include <string>

// One REG_SZ or REG_EXPAND_SZ (expanded) value of an open key. `out` is replaced only on
// success; any other type, a missing value or a failed expansion gives false.
bool ReadRegistryString(HKEY key, const char* valueName, std::string& out);

// "InstallPath", read anew on every call; true only when it was read and is not empty.
bool GetInstallPath(std::string& out);

// Reads "Lenguaje" (default "en-US") and sets LanguageBase to the block the launcher was built
// with (LAUNCHER_LANGUAGE), whatever the code says.
void SelectLanguage();
