// The part of ATL's window classes that the launcher dialog uses, written for toolchains
// without ATL (mingw): the module object, CWindow, the message map and a modal CDialogImpl.
// Names and behaviour follow ATL so that the dialog reads as it would with the real library.
// A dialog and every message it gets live on the thread that called DoModal.
#pragma once

#include <windows.h>

class CComModule
{
public:
    // No object map is supported: the launcher registers no COM classes of its own.
    HRESULT Init(const void* objectMap, HINSTANCE instance);
    void Term();
    HINSTANCE GetModuleInstance() const { return m_hInst; }
    HINSTANCE GetResourceInstance() const { return m_hInst; }

private:
    HINSTANCE m_hInst = nullptr;
};

// As in ATL, the program defines the one module object.
extern CComModule _Module;

class CWindow
{
public:
    HWND m_hWnd = nullptr;

    CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
    operator HWND() const { return m_hWnd; }

    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendDlgItemMessageW(m_hWnd, id, message, wParam, lParam);
    }
    BOOL GetWindowRect(LPRECT rect) const { return ::GetWindowRect(m_hWnd, rect); }
    BOOL ScreenToClient(LPPOINT point) const { return ::ScreenToClient(m_hWnd, point); }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC callback = nullptr)
    {
        return ::SetTimer(m_hWnd, id, elapse, callback);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    BOOL DestroyWindow()
    {
        if (!::DestroyWindow(m_hWnd))
            return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }

    // Over the owner when it is visible and not minimised, otherwise in the work area of the
    // nearest monitor; pulled back inside that work area. Moves only: no size, z-order or
    // activation change.
    BOOL CenterWindow(HWND hWndCenter = nullptr);
};

class CMessageMap
{
public:
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                      LRESULT& lResult, DWORD dwMsgMapID) = 0;
};

// Bits of CWindowImplRoot::m_dwState.
enum
{
    WINSTATE_DESTROYED = 1
};

template <class TBase> class CWindowImplRoot : public TBase, public CMessageMap
{
public:
    // Virtual as in ATL, where the window classes are destroyed through their roots.
    virtual ~CWindowImplRoot() = default;

    DWORD m_dwState = 0;
};

// `this` travels to the window in WM_INITDIALOG's parameter and is kept in DWLP_USER; from
// then on DialogProc finds it there and routes every message through the map.
template <class TBase> class CDialogImplBaseT : public CWindowImplRoot<TBase>
{
public:
    virtual void OnFinalMessage(HWND) {}

    BOOL EndDialog(int result) { return ::EndDialog(this->m_hWnd, result); }

    static INT_PTR CALLBACK StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        if (uMsg != WM_INITDIALOG)
            return FALSE; // the few messages before WM_INITDIALOG get default handling
        auto* self = reinterpret_cast<CDialogImplBaseT*>(lParam);
        self->m_hWnd = hWnd;
        ::SetWindowLongPtrW(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        ::SetWindowLongPtrW(hWnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(DialogProc));
        return DialogProc(hWnd, uMsg, wParam, 0);
    }

    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<CDialogImplBaseT*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
        if (self == nullptr)
            return FALSE;
        LRESULT result = 0;
        const BOOL handled = self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0);
        if (uMsg == WM_NCDESTROY)
        {
            ::SetWindowLongPtrW(hWnd, DWLP_USER, 0);
            self->m_hWnd = nullptr;
            self->m_dwState |= WINSTATE_DESTROYED;
            self->OnFinalMessage(hWnd);
            return FALSE;
        }
        if (!handled)
            return FALSE;
        switch (uMsg)
        {
        // These answer through the procedure's return value; all others through DWLP_MSGRESULT.
        case WM_INITDIALOG:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return static_cast<INT_PTR>(result);
        default:
            ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
    }
};

template <class T, class TBase = CWindow> class CDialogImpl : public CDialogImplBaseT<TBase>
{
public:
    // 1 or 2 as given to EndDialog, or -1 when the dialog could not be created.
    INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow())
    {
        auto* base = static_cast<CDialogImplBaseT<TBase>*>(this);
        return ::DialogBoxParamW(_Module.GetResourceInstance(), MAKEINTRESOURCEW(T::IDD),
                                 hWndParent, CDialogImplBaseT<TBase>::StartDialogProc,
                                 reinterpret_cast<LPARAM>(base));
    }
};

// Message map macros. A handler sets bHandled to FALSE to pass the message on.
#define BEGIN_MSG_MAP(theClass)                                                                    \
public:                                                                                            \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,                  \
                              LRESULT& lResult, DWORD dwMsgMapID) override                         \
    {                                                                                              \
        (void)hWnd, (void)uMsg, (void)wParam, (void)lParam, (void)lResult;                         \
        BOOL bHandled = TRUE;                                                                      \
        (void)bHandled;                                                                            \
        if (dwMsgMapID != 0)                                                                       \
            return FALSE;

#define MESSAGE_HANDLER(msg, func)                                                                 \
    if (uMsg == (msg))                                                                             \
    {                                                                                              \
        bHandled = TRUE;                                                                           \
        lResult = func(uMsg, wParam, lParam, bHandled);                                            \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

#define COMMAND_ID_HANDLER(id, func)                                                               \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (id))                                              \
    {                                                                                              \
        bHandled = TRUE;                                                                           \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);  \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

#define END_MSG_MAP()                                                                              \
    return FALSE;                                                                                  \
    }
