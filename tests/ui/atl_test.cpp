// The ATL stand-in against the real window manager (under Wine): the modal dialog and its
// message routing, CenterWindow's rules, and the control host with its apartment.
#include "ui/atl/atl_host.h"

#include <gtest/gtest.h>

#include <exdisp.h>

// The module object that the AtlStandIn fixture initialises and terminates around each of its
// tests. The CenterWindow test is a plain TEST, so it runs without that Init.
CComModule _Module;

namespace
{

// Private messages start at WM_APP because the dialog manager uses numbers from WM_USER upwards
// for its own messages.
const UINT WM_PROBE_ANSWER = WM_APP + 1;
const UINT WM_PROBE_END = WM_APP + 2;

// Ends itself with the code it is given, after asking itself a question through the map.
class cProbeDialog : public CDialogImpl<cProbeDialog, CWindow>
{
public:
    enum
    {
        // The test executable must carry a dialog resource with this id, or DoModal fails as it
        // does for cMissingDialog.
        IDD = 200
    };

    BEGIN_MSG_MAP(cProbeDialog)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_PROBE_ANSWER, OnAnswer)
        MESSAGE_HANDLER(WM_PROBE_END, OnEnd)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // Copied now because m_hWnd is null again by the time DoModal returns and the test
        // compares handles.
        m_hWndAtInit = m_hWnd;
        // A synchronous send: OnAnswer runs inside this call, so m_answer is set before the dialog
        // appears.
        m_answer = SendMessage(WM_PROBE_ANSWER);
        // Escape and a stray IDCANCEL are not in the map: the dialog must stay up.
        ::PostMessageW(m_hWnd, WM_COMMAND, IDCANCEL, 0);
        ::PostMessageW(m_hWnd, WM_PROBE_END, 0, 0);
        // The two posted messages are handled after this returns, in posting order, so IDCANCEL
        // arrives before WM_PROBE_END. If it closed the dialog with its own value, 2, the run that
        // expects 1 would fail.
        return 1;
    }
    // A dialog procedure's own return value mostly says only whether the message was handled, so a
    // value other than 0 or 1 shows that the real result reached the sender.
    LRESULT OnAnswer(UINT, WPARAM, LPARAM, BOOL&) { return 42; }
    LRESULT OnEnd(UINT, WPARAM, LPARAM, BOOL&)
    {
        EndDialog(m_endWith);
        return 0;
    }
    void OnFinalMessage(HWND hWnd) override { m_finalWindow = hWnd; }

    // Set by the test before DoModal. The members below start at null or zero, so a handler that
    // never ran shows up in the checks.
    int m_endWith = 1;
    HWND m_hWndAtInit = nullptr;
    HWND m_finalWindow = nullptr;
    LRESULT m_answer = 0;
};

class AtlStandIn : public ::testing::Test
{
protected:
    void SetUp() override { _Module.Init(nullptr, ::GetModuleHandleW(nullptr)); }
    void TearDown() override { _Module.Term(); }
};

TEST_F(AtlStandIn, DoModalReturnsTheEndDialogCode)
{
    for (int code : {1, 2})
    {
        cProbeDialog dialog;
        dialog.m_endWith = code;
        // Blocks until OnEnd has closed the dialog, so everything the handlers recorded is final
        // when the next lines read it.
        EXPECT_EQ(dialog.DoModal(nullptr), code);
        EXPECT_NE(dialog.m_hWndAtInit, nullptr) << "this was known at WM_INITDIALOG";
        EXPECT_EQ(dialog.m_answer, 42) << "a handled message answers through DWLP_MSGRESULT";
        EXPECT_EQ(dialog.m_finalWindow, dialog.m_hWndAtInit) << "OnFinalMessage after WM_NCDESTROY";
        EXPECT_EQ(dialog.m_hWnd, nullptr) << "no handle once the window is gone";
        EXPECT_EQ(dialog.m_dwState & WINSTATE_DESTROYED, DWORD(WINSTATE_DESTROYED));
    }
}

class cMissingDialog : public CDialogImpl<cMissingDialog, CWindow>
{
public:
    enum
    {
        // No dialog resource may have this id; the test depends on its absence.
        IDD = 999
    };
    BEGIN_MSG_MAP(cMissingDialog)
    END_MSG_MAP()
};

TEST_F(AtlStandIn, DoModalWithoutTemplateReturnsMinusOne)
{
    cMissingDialog dialog;
    // -1 is also what the Win32 modal dialog functions return when the dialog can't be created,
    // and it differs from the codes 1 and 2 used above.
    EXPECT_EQ(dialog.DoModal(nullptr), -1);
}

// The result is in screen coordinates and need not start at 0,0, for instance with a taskbar on
// the left, so callers add its left and top.
RECT WorkArea(HWND window)
{
    MONITORINFO info = {};
    // GetMonitorInfoW fails unless the size is filled in first.
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

// For a WS_POPUP window the parent argument sets the owner. Having no border or caption, the
// window measures exactly what was asked. The caller destroys it.
HWND Popup(HWND owner, int x, int y, int width, int height, bool visible)
{
    return CreateWindowExW(0, L"Static", L"", WS_POPUP | (visible ? WS_VISIBLE : 0), x, y, width,
                           height, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
}

struct CentreCase
{
    const char* name;
    bool hasOwner;
    bool ownerVisible;
    bool ownerMinimised;
    // Owner's top-left corner as a fraction of the work area (0..1), its size in pixels.
    double ownerX, ownerY;
    int ownerWidth, ownerHeight;
    // Where the window must end up: 'a' centred in the work area, 'o' centred over the owner,
    // 'r' / 'b' against the right / bottom edge of the work area, 'l' / 't' against its left / top.
    char expectX, expectY;
};

// The last two rows test clamping. With a 1920x1080 work area at 0,0, the bottom-right owner
// starts at 1824,1026 and its centre is 1874,1076; centring a 300x200 window there gives 1724,976,
// which overruns both edges, so 1620,880 is expected. The 'o' row needs a work area of at least
// about 445x375, or it would be clamped too.
const CentreCase CENTRE_CASES[] = {
    {"no owner", false, false, false, 0, 0, 0, 0, 'a', 'a'},
    {"visible owner", true, true, false, 0.1, 0.2, 500, 400, 'o', 'o'},
    {"hidden owner", true, false, false, 0.1, 0.2, 500, 400, 'a', 'a'},
    {"minimised owner", true, true, true, 0.1, 0.2, 500, 400, 'a', 'a'},
    {"owner at the bottom right", true, true, false, 0.95, 0.95, 100, 100, 'r', 'b'},
    {"owner at the top left", true, true, false, 0.0, 0.0, 60, 40, 'l', 't'},
};

TEST(CenterWindow, FollowsTheOwnerOrTheWorkArea)
{
    const int width = 300, height = 200;
    for (const CentreCase& c : CENTRE_CASES)
    {
        SCOPED_TRACE(c.name);
        HWND probe = Popup(nullptr, 0, 0, 10, 10, false);
        const RECT area = WorkArea(probe);
        DestroyWindow(probe);
        const int areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;

        HWND owner = nullptr;
        if (c.hasOwner)
        {
            owner = Popup(nullptr, area.left + static_cast<int>(c.ownerX * areaWidth),
                          area.top + static_cast<int>(c.ownerY * areaHeight), c.ownerWidth,
                          c.ownerHeight, c.ownerVisible);
            // Minimised before the owned window exists, because minimising an owner hides the
            // windows it owns.
            if (c.ownerMinimised)
                ShowWindow(owner, SW_MINIMIZE);
        }
        // The start position matches none of the usual expected results, so a CenterWindow that
        // moved nothing would be noticed.
        HWND window = Popup(owner, 7, 9, width, height, true);
        // Read only now, since creating visible windows and minimising one can themselves change
        // the foreground window.
        HWND foreground = GetForegroundWindow();
        RECT ownerRect = {};
        if (owner != nullptr)
            GetWindowRect(owner, &ownerRect);

        CWindow(window).CenterWindow();

        RECT got;
        GetWindowRect(window, &got);
        EXPECT_EQ(got.right - got.left, width) << "size unchanged";
        EXPECT_EQ(got.bottom - got.top, height) << "size unchanged";
        EXPECT_EQ(GetForegroundWindow(), foreground) << "activation unchanged";
        // Each half is divided separately, so odd sizes round the same way every time. An owner
        // from 192 to 692 and a width of 300 give 442 - 150 = 292. The centre arguments matter
        // only for 'o'; without an owner they are zero.
        auto expected = [&](char rule, LONG low, LONG high, LONG centreLow, LONG centreHigh,
                            LONG size) -> LONG
        {
            switch (rule)
            {
            case 'o':
                return (centreLow + centreHigh) / 2 - size / 2;
            case 'r':
            case 'b':
                return high - size;
            case 'l':
            case 't':
                return low;
            default:
                return (low + high) / 2 - size / 2;
            }
        };
        EXPECT_EQ(got.left, expected(c.expectX, area.left, area.right, ownerRect.left,
                                     ownerRect.right, width));
        EXPECT_EQ(got.top, expected(c.expectY, area.top, area.bottom, ownerRect.top,
                                    ownerRect.bottom, height));
        // The owned window goes first, because destroying the owner would take it along and leave
        // a dead handle here.
        DestroyWindow(window);
        if (owner != nullptr)
            DestroyWindow(owner);
    }
}

// The apartment of the calling thread, seen by asking for another one.
HRESULT AskForMultithreadedApartment()
{
    // Succeeds on a thread with no apartment and is undone at once, leaving the thread as it was.
    // In a single-threaded apartment it fails with RPC_E_CHANGED_MODE, and a failed call must not
    // be balanced by CoUninitialize.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr))
        CoUninitialize();
    return hr;
}

// AtlAxWinInit must have registered the class first. The hidden parent's handle is not kept;
// DestroyHost finds it again through GetParent.
HWND CreateHost(const wchar_t* text = L"")
{
    return CreateWindowExW(0, L"AtlAxWin100", text, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                           400, 300,
                           CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 400, 300, nullptr,
                                           nullptr, GetModuleHandleW(nullptr), nullptr),
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

void DestroyHost(HWND host)
{
    DestroyWindow(GetParent(host)); // and the host with it
}

TEST_F(AtlStandIn, HostWindowKeepsAnOleApartmentForItsLife)
{
    ASSERT_TRUE(AtlAxWinInit());
    EXPECT_TRUE(AtlAxWinInit()) << "a second registration is no failure";
    // Holds only if earlier tests on this thread left no apartment behind, so each host has to be
    // destroyed.
    EXPECT_EQ(AskForMultithreadedApartment(), S_OK) << "no apartment before the host";
    HWND host = CreateHost();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(AskForMultithreadedApartment(), RPC_E_CHANGED_MODE)
        << "single-threaded while the host lives";
    DestroyHost(host);
    EXPECT_EQ(AskForMultithreadedApartment(), S_OK) << "uninitialised with the host";
}

struct ControlCase
{
    const wchar_t* name;
    bool created;
};

// CreateControlExRefusesWhatItDoesNotSupport takes its valid class id from index 0, so the
// WebBrowser row must stay first.
const ControlCase CONTROL_CASES[] = {
    {L"{8856F961-340A-11D0-A96B-00C04FD705A2}", true},  // the WebBrowser control
    {L"{00000000-1111-2222-3333-444444444444}", false}, // no such class
    {L"8856F961-340A-11D0-A96B-00C04FD705A2", false},   // not CLSID text
    {L"", false},
};

TEST_F(AtlStandIn, CreateControlExByClsidText)
{
    ASSERT_TRUE(AtlAxWinInit());
    for (const ControlCase& c : CONTROL_CASES)
    {
        SCOPED_TRACE(testing::Message() << static_cast<int>(&c - CONTROL_CASES));
        HWND host = CreateHost();
        CAxWindow window(host);
        // Starts as a non-null dummy, so a failing call passes only if it writes nullptr itself.
        IUnknown* control = reinterpret_cast<IUnknown*>(1);
        const HRESULT hr = window.CreateControlEx(c.name, nullptr, nullptr, &control);
        EXPECT_EQ(SUCCEEDED(hr), c.created) << std::hex << hr;
        EXPECT_EQ(control != nullptr, c.created) << "the control, or nullptr";
        if (control != nullptr)
        {
            IWebBrowser2* browser = nullptr;
            EXPECT_EQ(control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)),
                      S_OK);
            if (browser != nullptr)
                browser->Release();
            EXPECT_NE(GetWindow(host, GW_CHILD), nullptr) << "activated in place inside the host";
            // The host is already occupied by the control created above; the null out pointer
            // shows that the caller need not ask for the control.
            EXPECT_EQ(window.CreateControlEx(c.name, nullptr, nullptr, nullptr), E_UNEXPECTED)
                << "one control per host";
            // Gives back the reference CreateControlEx handed out, before the host is destroyed.
            control->Release();
        }
        DestroyHost(host);
    }
}

TEST_F(AtlStandIn, CreateControlExRefusesWhatItDoesNotSupport)
{
    ASSERT_TRUE(AtlAxWinInit());
    HWND host = CreateHost();
    CAxWindow window(host);
    IUnknown* control = nullptr;
    // The class id is one that works in the table above, so the refusal comes from the interface
    // id in the fifth argument, even though the pointer after it is null.
    EXPECT_EQ(window.CreateControlEx(CONTROL_CASES[0].name, nullptr, nullptr, &control,
                                     IID_IUnknown, nullptr),
              E_NOTIMPL);
    EXPECT_EQ(control, nullptr);
    DestroyHost(host);
    // A valid window of another class, so the error is about the missing host and not a bad
    // handle. It isn't the test's window, so it is not destroyed.
    CAxWindow notAHost(GetDesktopWindow());
    EXPECT_EQ(notAHost.CreateControlEx(CONTROL_CASES[0].name), E_UNEXPECTED);
}

} // namespace
