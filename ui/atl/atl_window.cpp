// The module object and CWindow's centring.
#include "ui/atl/atl_window.h"

HRESULT CComModule::Init(const void*, HINSTANCE instance)
{
    m_hInst = instance;
    return S_OK;
}

void CComModule::Term()
{
    m_hInst = nullptr;
}

BOOL CWindow::CenterWindow(HWND hWndCenter)
{
    RECT window;
    if (!::GetWindowRect(m_hWnd, &window))
        return FALSE;

    if (hWndCenter == nullptr)
        hWndCenter = ::GetWindow(m_hWnd, GW_OWNER);
    // A hidden or minimised owner is no place to centre on: use the screen instead.
    if (hWndCenter != nullptr && (!::IsWindowVisible(hWndCenter) || ::IsIconic(hWndCenter)))
        hWndCenter = nullptr;

    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    const HMONITOR nearest =
        ::MonitorFromWindow(hWndCenter != nullptr ? hWndCenter : m_hWnd, MONITOR_DEFAULTTONEAREST);
    if (!::GetMonitorInfoW(nearest, &monitor))
        return FALSE;
    const RECT area = monitor.rcWork;

    RECT centre = area;
    if (hWndCenter != nullptr && !::GetWindowRect(hWndCenter, &centre))
        return FALSE;

    const LONG width = window.right - window.left;
    const LONG height = window.bottom - window.top;
    LONG left = (centre.left + centre.right) / 2 - width / 2;
    LONG top = (centre.top + centre.bottom) / 2 - height / 2;

    // Keep the window inside the work area; when it is larger, its top-left corner wins.
    if (left + width > area.right)
        left = area.right - width;
    if (left < area.left)
        left = area.left;
    if (top + height > area.bottom)
        top = area.bottom - height;
    if (top < area.top)
        top = area.top;

    return ::SetWindowPos(m_hWnd, nullptr, left, top, -1, -1,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
