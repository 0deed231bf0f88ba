// The launcher's window: a modal dialog with the news page, the status line, the progress bar
// and Play. It owns the update task and drives it from its timer; the task reaches the
// window's controls through CurrentUpdater. Everything here runs on the process's initial
// thread.
#pragma once

#include "ui/atl/atl_window.h"
#include "ui/resource.h"
#include "update/update_task.h"

#include <windows.h>

// The page shown in the browser area: the news host of the build settings, path "/launcher/".
extern const char* const NewsPageUrl;

class Updater : public CDialogImpl<Updater, CWindow>
{
public:
    enum
    {
        IDD = IDD_UPDATER
    };

    BEGIN_MSG_MAP(Updater)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_TIMER, OnTimer)
        COMMAND_ID_HANDLER(IDOK, OnPlay)
        MESSAGE_HANDLER(WM_CLOSE, OnClose)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnTimer(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnPlay(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    cUpdateTask m_task;
};

// The dialog whose window is up; set first thing in WM_INITDIALOG and never cleared.
extern Updater* CurrentUpdater;

// Runs the launcher dialog modally and returns when it has ended.
void RunLauncherDialog();
