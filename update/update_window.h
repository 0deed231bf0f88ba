// What the update task shows, and the only way it reaches the launcher's window: the dialog
// implements these calls (ui/launcher_dialog.h), the state machine's tests record them. All are
// called on the dialog's thread, from inside the task's Start and Tick.
#pragma once

#include <cstdint>
#include <functional>

class cUpdateWindow
{
public:
    // The window's title.
    virtual void SetTitle(const wchar_t* text) = 0;
    // The status line below the news page.
    virtual void SetStatusText(const wchar_t* text) = 0;
    // The progress bar, range 0..100; only the low 16 bits of `position` reach the bar, and a
    // value above 100 shows a full bar.
    virtual void SetProgressPos(uint32_t position) = 0;
    virtual void EnablePlay(bool enabled) = 0;
    virtual void SetPlayCaption(const wchar_t* text) = 0;
    // The update's error box, captioned "Error", without an owner window. Returns when it has
    // been closed; meanwhile its message loop keeps delivering the dialog's timer ticks.
    virtual void ShowErrorBox(const wchar_t* text) = 0;
    // A call that asks the window's thread to run the task's Tick soon, without waiting. It
    // is handed to download jobs, whose workers make it when they end, so it must be safe
    // from any thread and stay harmless once the window is gone.
    virtual std::function<void()> TickRequester() = 0;

protected:
    // Not destroyed through this interface: the dialog owns itself.
    ~cUpdateWindow() = default;
};
