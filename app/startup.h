// The program's start-up sequence: control classes, language, installation directory, the
// one-writer lock, the launcher's self-replacement or its clean-up, then the launcher dialog.
#pragma once

// The whole sequence; returns the process exit code, which is always 0.
int RunStartupSequence(const wchar_t* commandLineText);
