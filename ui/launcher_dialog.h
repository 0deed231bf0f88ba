// The launcher's window: a modal dialog with the news page, the status line, the progress bar
// and Play. It owns the update task and drives it from its timer and from the notices that
// download jobs post when they end; the task reaches the window's controls only through the
// cUpdateWindow calls the dialog implements, and the dialog chooses the words for what it is
// told (ui/update_texts.h). Everything here runs on the process's initial thread.
#pragma once

#include "ui/atl/atl_window.h"
#include "ui/resource.h"
#include "update/update_task.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class cLauncherDialog : public CDialogImpl<cLauncherDialog, CWindow>, public cUpdateWindow
{
public:
    enum
    {
        IDD = IDD_UPDATER
    };
    // Posted by a download job's worker when its job has ended: the task takes its next
    // steps at once instead of at the next timer tick.
    static constexpr UINT WM_UPDATE_JOB_ENDED = WM_APP + 1;

    BEGIN_MSG_MAP(cLauncherDialog)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_TIMER, OnTimer)
        MESSAGE_HANDLER(WM_UPDATE_JOB_ENDED, OnJobEnded)
        COMMAND_ID_HANDLER(IDOK, OnPlay)
        MESSAGE_HANDLER(WM_CLOSE, OnClose)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnTimer(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnJobEnded(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnPlay(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    // What the update task tells: shown in the title, IDC_STATUS, IDC_PROGRESS, the Play
    // button (IDOK) and the error box.
    void ShowStart() override;
    void ShowCheck() override;
    void ShowDownload(const std::string& localPath) override;
    void ShowProgress(uint32_t position) override;
    void ShowEnd() override;
    void ShowFailure(const cUpdateFailure& failure) override;
    void ShowHandOver() override;
    std::function<void()> TickRequester() override;

    // Set before the dialog runs: what the start-up hands the update.
    cUpdateStart m_start;

private:
    cUpdateTask m_task{*this};

    void SetStatusText(std::wstring text);
    // Puts the waiting status text on the line.
    void ShowWaitingStatus();
    void EnablePlay(bool enabled);
    // The run is over without Play: the dialog ends, and the start-up ends the process.
    void EndRun();

    // While files finish faster than anyone can read their names, a new status text shown
    // less than UI_STATUS_MIN_SHOW_MS after the previous one waits here for the next job end
    // past that time or the next timer tick, whichever comes first. Each text costs a
    // repaint of the line, which would otherwise be a good part of a small file's time.
    std::wstring m_waitingStatus;
    bool m_statusWaits = false;
    ULONGLONG m_statusShownAt = 0;
    bool m_playEnabled = false;
    // The position the bar was last given: the task sets it after every file, and under Wine
    // each message to a control costs a look-up of the dialog's children in the wineserver.
    uint32_t m_progressShown = UINT32_MAX;
    // Set by the first job end that posts its notice, cleared by the dialog's thread when it
    // takes the notice: with several downloads at once, ends that come while a notice waits
    // post none of their own, so the queue does not fill with notices that the one Tick
    // answers together and the timer's ticks are not held back behind them. Shared with the
    // requesters, which may outlive the window.
    std::shared_ptr<std::atomic<bool>> m_tickPending = std::make_shared<std::atomic<bool>>(false);
};

// Runs the launcher dialog modally and returns when it has ended: Play, a close, a failure the
// player has been told of, or the hand-over to a new launcher.
void RunLauncherDialog(const cUpdateStart& start);
