// What the start-up shows before the launcher's window exists: the common controls the
// dialog needs, and a message box captioned with the launcher's title.
#pragma once

#include <cstdint>

// Registers the progress bar's window class; before the first dialog is made.
void PrepareDialogControls();

// A box with the catalogue's text at `textOffset` of the build's block; returns once closed.
void ShowStartupBox(int32_t textOffset);
