// A small Windows program whose windows the window-inspection tests look at and act on.
//
//   probe_fixture msgbox STYLE CAPTION TEXT   MessageBoxW without an owner; exits with
//                                               the id of the button that closed it
//   probe_fixture dialog                      the fixture dialog; exits with 10 after
//                                               WM_CLOSE, 20 when that came from the
//                                               system close command
//
// In the dialog the default button counts its presses in the status line ("pressed N")
// and its first press enables the "Locked" button, whose press shows "locked pressed".
// IDCANCEL (the Escape key through the dialog manager) shows "cancel" and keeps the
// dialog open. The progress bar holds the range 10..200 at position 42.

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "tests/tools_win/probe_fixture.h"

namespace
{

int g_presses = 0;
bool g_systemClose = false;

void SetStatus(HWND dialog, const std::wstring& text)
{
    SetDlgItemTextW(dialog, IDC_FIXTURE_STATUS, text.c_str());
}

INT_PTR CALLBACK FixtureDialog(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message)
    {
    case WM_INITDIALOG:
        SendDlgItemMessageW(dialog, IDC_FIXTURE_BAR, PBM_SETRANGE32, 10, 200);
        SendDlgItemMessageW(dialog, IDC_FIXTURE_BAR, PBM_SETPOS, 42, 0);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam))
        {
        case IDOK:
            ++g_presses;
            SetStatus(dialog, L"pressed " + std::to_wstring(g_presses));
            EnableWindow(GetDlgItem(dialog, IDC_FIXTURE_LOCKED), TRUE);
            return TRUE;
        case IDC_FIXTURE_LOCKED:
            SetStatus(dialog, L"locked pressed");
            return TRUE;
        case IDCANCEL:
            SetStatus(dialog, L"cancel");
            return TRUE;
        }
        return FALSE;
    case WM_SYSCOMMAND:
        // Only noted: the dialog manager's default handling turns it into WM_CLOSE.
        if ((wparam & 0xFFF0) == SC_CLOSE)
            g_systemClose = true;
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, g_systemClose ? 20 : 10);
        return TRUE;
    }
    return FALSE;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2)
        return 100;
    std::wstring mode = argv[1];
    if (mode == L"msgbox" && argc == 5)
    {
        UINT style = static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0));
        return MessageBoxW(nullptr, argv[4], argv[3], style);
    }
    if (mode == L"dialog")
    {
        INITCOMMONCONTROLSEX controls{};
        controls.dwSize = sizeof controls;
        controls.dwICC = ICC_PROGRESS_CLASS;
        InitCommonControlsEx(&controls);
        return static_cast<int>(
            DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_FIXTURE), nullptr, FixtureDialog, 0));
    }
    return 100;
}
