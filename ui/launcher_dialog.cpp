// The launcher dialog: initialisation, the timer that drives the update, Play and closing.
#include "ui/launcher_dialog.h"

#include "product/build_settings.h"
#include "net/server_address.h"
#include "product/installation_names.h"
#include "product/message_catalogue.h"
#include "ui/atl/atl_com.h"
#include "ui/atl/atl_host.h"
#include "ui/update_texts.h"
#include "update/update_platform.h"

#include <commctrl.h>
#include <exdisp.h>

#include <memory>
#include <new>
#include <tuple>
#include <utility>

CComModule _Module;

namespace
{

// The page shown in the browser area (LAUNCHER_NEWS_HOST): "http://HOST/launcher/" for a bare
// host, else the address as it is given. Empty for no address, which CMake refused already.
std::string NewsPageUrl()
{
    return NewsPageAddress(BUILD_NEWS_HOST).value_or(std::string());
}

// The system's WebBrowser control.
const wchar_t UI_WEB_BROWSER_CLSID[] = L"{8856F961-340A-11D0-A96B-00C04FD705A2}";
// The update's error box has a fixed caption, the one text on screen not in the catalogue.
constexpr const wchar_t* UPDATE_ERROR_CAPTION = L"Error";
// The shortest time a status text stays on the line before the next one replaces it, as long
// as the update runs; the timer shows a waiting text in any case.
constexpr ULONGLONG UI_STATUS_MIN_SHOW_MS = 100;

// Puts the browser in the host window and starts loading the news page. False when any part
// of that fails (no control, no IWebBrowser2, an address that cannot be converted, a refused
// navigation); the browser is an extra, so the caller goes on without it and says nothing.
bool ShowNewsPage(HWND host)
{
    CAxWindow window(host);
    CComPtr<IUnknown> control;
    if (FAILED(window.CreateControlEx(UI_WEB_BROWSER_CLSID, nullptr, nullptr, &control)) ||
        control == nullptr)
        return false;
    CComPtr<IWebBrowser2> browser;
    if (FAILED(control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))))
        return false;
    CComBSTR address(NewsPageUrl().c_str());
    if (address.m_str == nullptr)
        return false;
    VARIANT empty;
    ::VariantInit(&empty);
    const HRESULT navigated = browser->Navigate(address, &empty, &empty, &empty, &empty);
    ::VariantClear(&empty);
    return SUCCEEDED(navigated);
}

} // namespace

LRESULT cLauncherDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    CenterWindow();

    // The dialog has no class icon of its own: without these the title bar and the task bar
    // show the system's default. Shared icons belong to the system and need no release.
    for (const auto& [which, width, height] :
         {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON}, {ICON_SMALL, SM_CXSMICON, SM_CYSMICON}})
    {
        const HANDLE icon = ::LoadImageW(
            _Module.GetModuleInstance(), MAKEINTRESOURCEW(IDI_APPLICATION_ICON), IMAGE_ICON,
            ::GetSystemMetrics(width), ::GetSystemMetrics(height), LR_SHARED);
        SendMessage(WM_SETICON, WPARAM(which), LPARAM(icon));
    }

    CWindow frame(GetDlgItem(IDC_BROWSER_FRAME));
    AtlAxWinInit();
    RECT area = {};
    frame.GetWindowRect(&area);
    POINT topLeft = {area.left, area.top};
    POINT bottomRight = {area.right, area.bottom};
    if (ScreenToClient(&topLeft))
        ScreenToClient(&bottomRight);
    frame.DestroyWindow();

    const HWND host = ::CreateWindowExW(
        0, L"AtlAxWin100", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, topLeft.x, topLeft.y,
        bottomRight.x - topLeft.x, bottomRight.y - topLeft.y, m_hWnd, nullptr,
        _Module.GetModuleInstance(), nullptr);
    // Without a working browser the area stays plain dialog background.
    if (host != nullptr && !ShowNewsPage(host))
        ::DestroyWindow(host);

    SendDlgItemMessage(IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    m_task.Start(m_start);
    SetTimer(TIMER_UPDATE, 250);
    return 1;
}

LRESULT cLauncherDialog::OnTimer(UINT, WPARAM, LPARAM, BOOL&)
{
    m_task.Tick();
    // The line is never more than one timer period behind the file being fetched.
    if (m_statusWaits)
        ShowWaitingStatus();
    return 0;
}

LRESULT cLauncherDialog::OnJobEnded(UINT, WPARAM, LPARAM, BOOL&)
{
    // The dialog manager shows the window once its queue first runs empty. A job that ends
    // before that (a name that resolves nowhere fails at once) is left to the first timer
    // tick, so that nothing, an error box least of all, comes before the window.
    // Taken first: an end that comes after this, during the Tick too, posts a notice of its own.
    m_tickPending->store(false, std::memory_order_release);
    if (!::IsWindowVisible(m_hWnd))
        return 0;
    // Also inside the error box's message loop, where the task's guard makes it do nothing.
    m_task.Tick();
    if (m_statusWaits && ::GetTickCount64() - m_statusShownAt >= UI_STATUS_MIN_SHOW_MS)
        ShowWaitingStatus();
    return 0;
}

LRESULT cLauncherDialog::OnPlay(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDOK);
    // Found beside the launcher or in the installation directory (the current directory);
    // when the game does not start the window closes all the same, without a word.
    RunCommandLine(INSTALL_GAME_NAME);
    return 0;
}

LRESULT cLauncherDialog::OnClose(UINT, WPARAM, LPARAM, BOOL&)
{
    // No confirmation: a download in progress is abandoned, and the local list keeps every
    // file finished so far.
    EndDialog(IDCANCEL);
    return 0;
}

LRESULT cLauncherDialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    KillTimer(TIMER_UPDATE);
    return 0;
}

void cLauncherDialog::ShowStart()
{
    SetWindowText(UpdateText(MSG_TITLE));
    EnablePlay(false);
    ShowProgress(0);
    SetStatusText(UpdateText(MSG_STARTING));
    ::SetWindowTextW(GetDlgItem(IDOK), UpdateText(MSG_PLAY));
}

void cLauncherDialog::ShowCheck()
{
    SetStatusText(UpdateText(MSG_CHECKING));
}

void cLauncherDialog::ShowDownload(const std::string& localPath)
{
    SetStatusText(DownloadingText(localPath));
}

void cLauncherDialog::ShowEnd()
{
    ShowProgress(100);
    // Before the line, so that the end's text shows at once.
    EnablePlay(true);
    SetStatusText(UpdateText(MSG_END));
}

void cLauncherDialog::SetStatusText(std::wstring text)
{
    m_waitingStatus = std::move(text);
    // The end's text, and any text after it, shows at once.
    if (m_playEnabled || ::GetTickCount64() - m_statusShownAt >= UI_STATUS_MIN_SHOW_MS)
        ShowWaitingStatus();
    else
        m_statusWaits = true;
}

void cLauncherDialog::ShowWaitingStatus()
{
    ::SetWindowTextW(GetDlgItem(IDC_STATUS), m_waitingStatus.c_str());
    m_statusShownAt = ::GetTickCount64();
    m_statusWaits = false;
}

void cLauncherDialog::ShowProgress(uint32_t position)
{
    const uint32_t shown = position & 0xFFFFu;
    if (shown == m_progressShown)
        return;
    m_progressShown = shown;
    SendDlgItemMessage(IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(shown), 0);
}

void cLauncherDialog::EnablePlay(bool enabled)
{
    m_playEnabled = enabled;
    ::EnableWindow(GetDlgItem(IDOK), enabled ? TRUE : FALSE);
}

void cLauncherDialog::ShowFailure(const cUpdateFailure& failure)
{
    // The line names the file the update stopped at while the box is open.
    if (m_statusWaits)
        ShowWaitingStatus();
    // A failure that memory running out keeps from being worded is at least a failed update.
    const wchar_t* shown = UpdateText(MSG_UPDATE_FAILED);
    std::wstring text;
    try
    {
        text = FailureText(failure);
        shown = text.c_str();
    }
    catch (const std::bad_alloc&)
    {
    }
    ::MessageBoxW(nullptr, shown, UPDATE_ERROR_CAPTION, MB_OK | MB_ICONINFORMATION);
    EndRun();
}

void cLauncherDialog::ShowHandOver()
{
    EndRun();
}

void cLauncherDialog::EndRun()
{
    // The dialog ends once the handler that brought the task here has returned; the ticks
    // until then find the task in its final state and do nothing.
    EndDialog(IDABORT);
}

std::function<void()> cLauncherDialog::TickRequester()
{
    // The handle by value: posting to a window that is gone fails and does nothing.
    const HWND window = m_hWnd;
    const std::shared_ptr<std::atomic<bool>> pending = m_tickPending;
    return [window, pending]
    {
        if (!pending->exchange(true, std::memory_order_acq_rel))
            ::PostMessageW(window, WM_UPDATE_JOB_ENDED, 0, 0);
    };
}

void RunLauncherDialog(const cUpdateStart& start)
{
    _Module.Init(nullptr, ::GetModuleHandleW(nullptr));
    auto dialog = std::make_unique<cLauncherDialog>();
    dialog->m_start = start;
    dialog->DoModal(::GetActiveWindow());
    _Module.Term();
    dialog.reset();
}
