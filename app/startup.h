// The program's start-up sequence: control classes, language, installation directory, the
// launcher's self-replacement or its clean-up, then the launcher dialog.
#pragma once

#include <string>

// Copies the bytes of `source` over `target` (created, or truncated first). False when either
// file cannot be opened; the target is opened only after the source.
bool CopyWholeFile(const std::string& source, const std::string& target);

// Full path of the running program file; 0 on failure, with `out` unchanged.
unsigned GetOwnModulePath(std::string& out);

// True when the command-line text (after the program name and its blanks) is exactly "/pause".
bool IsReplacementCommandLine(const wchar_t* commandLineText);

// The whole sequence; returns the process exit code, which is always 0.
int RunStartupSequence(const wchar_t* commandLineText);
