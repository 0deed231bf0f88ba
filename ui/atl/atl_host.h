// The ActiveX control host of the ATL stand-in: the window class "AtlAxWin100" and CAxWindow.
// A host window owns one site object that embeds a single control in place. Creating a host
// window initialises OLE on its thread (single-threaded apartment, which the WebBrowser
// control needs); destroying it uninitialises OLE again.
#pragma once

#include "ui/atl/atl_window.h"

#include <ole2.h>

// Registers the host window class "AtlAxWin100" for this module; TRUE when it is available.
BOOL AtlAxWinInit();

class CAxWindow : public CWindow
{
public:
    CAxWindow(HWND hWnd = nullptr) : CWindow(hWnd) {}

    // Creates the control named by its CLSID text ("{...}") in this host window, activates it
    // in place and gives its IUnknown in *ppUnkControl (AddRef'ed). Only what the launcher
    // uses is supported: no initialisation stream, no container pointer, no event sink.
    HRESULT CreateControlEx(LPCOLESTR lpszName, IStream* pStream = nullptr,
                            IUnknown** ppUnkContainer = nullptr, IUnknown** ppUnkControl = nullptr,
                            REFIID iidSink = IID_NULL, IUnknown* punkSink = nullptr);
};
