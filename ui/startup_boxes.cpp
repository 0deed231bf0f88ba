/*
 * Registers the progress bar's class and shows ownerless message boxes, so neither call needs an
 * existing window.
 */
#include "ui/startup_boxes.h"

#include "product/message_catalogue.h"

#include <windows.h>

#include <commctrl.h>

void PrepareDialogControls()
{
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&controls);
}

void ShowStartupBox(int32_t textOffset)
{
    // Text and caption are both offsets from LanguageBase, so they come from the same block.
    MessageBoxW(nullptr, GetMessageText(LanguageBase + textOffset),
                GetMessageText(LanguageBase + MSG_TITLE), MB_OK);
}
