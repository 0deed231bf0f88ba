// The host window class and its site object. The site is one reference-counted COM object
// that is at once the control's client site, its in-place site and its frame: the host
// window holds one reference and the embedded control the others.
#include "ui/atl/atl_host.h"

#include "ui/atl/atl_com.h"

#include <ocidl.h>

namespace
{

// Runs an ActiveX control inside a plain window. The window procedure makes a site object on
// WM_CREATE and keeps its pointer in the window's extra bytes, where CreateControlEx and
// WM_DESTROY find it. A control is asked for by the window text or by CreateControlEx, and both
// ways end in the site's CreateControl. Site and control refer to each other, so WM_DESTROY breaks
// that cycle before it drops the window's reference. AtlAxWinInit must have registered the class
// before a host window is created.
const wchar_t ATL_HOST_CLASS_NAME[] = L"AtlAxWin100";

// Lives until its last reference goes, not simply until the window does. The three interface bases
// share one set of IUnknown overrides, and so one count.
class CAxHostWindow final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame
{
public:
    CAxHostWindow(HWND hWnd, HRESULT oleResult) : m_hWnd(hWnd), m_oleResult(oleResult) {}
    CAxHostWindow(const CAxHostWindow&) = delete;
    CAxHostWindow& operator=(const CAxHostWindow&) = delete;

    // Gives nullptr before WM_CREATE has stored the site and after WM_DESTROY has cleared it. The
    // window must be of the host class, since the slot's content is cast unchecked.
    static CAxHostWindow* FromWindow(HWND hWnd)
    {
        return reinterpret_cast<CAxHostWindow*>(::GetWindowLongPtrW(hWnd, 0));
    }

    HRESULT CreateControl(LPCOLESTR name, IUnknown** control)
    {
        // One control per window: a second request is refused until ReleaseControl has emptied the
        // pointer.
        if (m_control != nullptr)
            return E_UNEXPECTED;
        // Without a single-threaded apartment of our own the control would be created in
        // whatever the thread has (the WebBrowser hangs in SetClientSite under a
        // multithreaded one): no control rather than a hung window.
        if (FAILED(m_oleResult))
            return m_oleResult;
        CLSID clsid;
        HRESULT hr = ::CLSIDFromString(name, &clsid);
        if (FAILED(hr))
            return hr;
        hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&m_control));
        if (FAILED(hr))
            return hr;
        hr = m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&m_oleObject));
        // The site is set before InitNew and activation, so the control can already query its host
        // during both. The control takes its own reference to the site here.
        if (SUCCEEDED(hr))
            hr = m_oleObject->SetClientSite(this);
        if (SUCCEEDED(hr))
        {
            // Optional step: a control without this interface is activated as it is, and the
            // result of InitNew does not decide success.
            CComPtr<IPersistStreamInit> persist;
            if (SUCCEEDED(m_control->QueryInterface(IID_IPersistStreamInit,
                                                    reinterpret_cast<void**>(&persist))))
                persist->InitNew();
            RECT client;
            ::GetClientRect(m_hWnd, &client);
            // Activation calls back into this object while DoVerb runs, for example
            // GetWindowContext, so m_hWnd must already be valid.
            hr = m_oleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, m_hWnd, &client);
        }
        if (FAILED(hr))
        {
            // Undoes a half-finished start, including the site reference the control may hold, so
            // a later call can try again.
            ReleaseControl();
            return hr;
        }
        // Handed out last: on failure the caller's pointer is left as it was, which is why
        // CreateControlEx clears it beforehand.
        if (control != nullptr)
            m_control.CopyTo(control);
        return S_OK;
    }

    // Also serves when creation stopped early: without an IOleObject only the plain pointer is
    // dropped, and with neither nothing happens.
    void ReleaseControl()
    {
        if (m_oleObject != nullptr)
        {
            m_oleObject->Close(OLECLOSE_NOSAVE);
            // Makes the control give up its reference to this site; otherwise each would keep the
            // other alive.
            m_oleObject->SetClientSite(nullptr);
            m_oleObject.Release();
        }
        m_control.Release();
    }

    // S_FALSE, meaning OLE was already initialised on this thread, counts as success too, because
    // that call also needs a matching OleUninitialize.
    bool OleInitialized() const { return SUCCEEDED(m_oleResult); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // The casts matter: each base has its own vtable pointer, so the address differs by
        // interface. IUnknown is answered through the same base every time, as COM compares
        // objects by that pointer.
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *object = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
            *object = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame)
            *object = static_cast<IOleInPlaceFrame*>(this);
        else
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied to a local because the members are gone after `delete this`. It is a
        // plain counter, so references belong on the window's own thread.
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override
    {
        *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override
    {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow, shared by the in-place site and the frame
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        *window = m_hWnd;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame,
                                               IOleInPlaceUIWindow** document, LPRECT position,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO info) override
    {
        // The caller receives the frame as a counted reference and releases it. The null document
        // window tells it that frame and document window are the same.
        AddRef();
        *frame = this;
        *document = nullptr;
        ::GetClientRect(m_hWnd, position);
        *clip = *position;
        info->fMDIApp = FALSE;
        info->hwndFrame = ::GetParent(m_hWnd);
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceUIWindow: the host has no toolbars to give away
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override
    {
        return INPLACE_E_NOTOOLSPACE;
    }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override
    {
        return S_OK;
    }

    // IOleInPlaceFrame: no menus, no status bar, no accelerators of its own
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    // Private, so the object can only end through Release, never by a direct delete or on the
    // stack.
    ~CAxHostWindow() = default;

    HWND m_hWnd;
    HRESULT m_oleResult;
    // Starts at 1 for the host window's own reference, which WM_DESTROY gives back.
    ULONG m_references = 1;
    CComPtr<IUnknown> m_control;
    CComPtr<IOleObject> m_oleObject;
};

LRESULT CALLBACK HostWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg)
    {
    case WM_CREATE:
    {
        // Single-threaded apartment: under a multithreaded one the WebBrowser control hangs
        // in SetClientSite.
        const HRESULT oleResult = ::OleInitialize(nullptr);
        auto* site = new CAxHostWindow(hWnd, oleResult);
        ::SetWindowLongPtrW(hWnd, 0, reinterpret_cast<LONG_PTR>(site));
        // As with ATL, a window text names a control to create with the window.
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // A failure here does not stop the window: it opens empty, and CreateControlEx can still
        // be called on it.
        if (create->lpszName != nullptr && create->lpszName[0] != L'\0')
            site->CreateControl(create->lpszName, nullptr);
        return 0;
    }
    case WM_DESTROY:
        if (CAxHostWindow* site = CAxHostWindow::FromWindow(hWnd))
        {
            ::SetWindowLongPtrW(hWnd, 0, 0);
            // Read before Release, which may delete the site. OLE is shut down last, since the
            // control must be released while it is still running.
            const bool oleInitialized = site->OleInitialized();
            site->ReleaseControl();
            site->Release();
            if (oleInitialized)
                ::OleUninitialize();
        }
        break;
    default:
        break;
    }
    return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

} // namespace

BOOL AtlAxWinInit()
{
    const HINSTANCE instance = _Module.GetModuleInstance();
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    // Makes repeated calls harmless: a class already registered for this module counts as success.
    // _Module.Init must come first, as it supplies the instance.
    if (::GetClassInfoExW(instance, ATL_HOST_CLASS_NAME, &windowClass))
        return TRUE;
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = HostWindowProc;
    // Room for the one site pointer at offset 0. Windows zeroes these bytes, so FromWindow gives
    // nullptr until the pointer is stored.
    windowClass.cbWndExtra = sizeof(CAxHostWindow*);
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    // A system colour is passed as its index plus one, so that index 0 is not taken for no brush:
    // COLOR_WINDOW is 5, giving 6.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = ATL_HOST_CLASS_NAME;
    return ::RegisterClassExW(&windowClass) != 0;
}

HRESULT CAxWindow::CreateControlEx(LPCOLESTR lpszName, IStream* pStream, IUnknown** ppUnkContainer,
                                   IUnknown** ppUnkControl, REFIID iidSink, IUnknown* punkSink)
{
    // Outputs are cleared before any check, so they are null on each failure path. Asking for the
    // container is not an error; it just yields null.
    if (ppUnkContainer != nullptr)
        *ppUnkContainer = nullptr;
    if (ppUnkControl != nullptr)
        *ppUnkControl = nullptr;
    if (pStream != nullptr || punkSink != nullptr || iidSink != IID_NULL)
        return E_NOTIMPL;
    CAxHostWindow* site = CAxHostWindow::FromWindow(m_hWnd);
    if (site == nullptr)
        return E_UNEXPECTED;
    return site->CreateControl(lpszName, ppUnkControl);
}
