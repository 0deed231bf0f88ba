// winprobe: looks at the desktop from outside the program under test, the way a player
// sees it, and acts on it the way a player would (a click, a key, the close box).
//
// It runs as a separate console process in the same Wine prefix (so the same window
// station and desktop) and prints UTF-8 JSON, one object per line, for the Python tests.
// Exit codes: 0 done, 1 not found or timed out, 2 bad usage, 3 refused (a disabled
// control, which a real click cannot reach either).
//
// Every action is posted, never sent: a handler that opens a modal box would otherwise
// hold this process until somebody closed the box.

#include "tests/tools_win/json_text.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// A message box shows its text in this static control, under Windows and under Wine.
constexpr int MSGBOX_TEXT_ID = 0xFFFF;
constexpr int EXIT_OK = 0;
constexpr int EXIT_NOT_FOUND = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_REFUSED = 3;
// wait-control with --unless-box: a message box of that caption opened before the control
// reached the state asked for; what it shows is printed instead.
constexpr int EXIT_BOX_OPEN = 4;
constexpr DWORD POLL_MS = 20;

// ---- output -------------------------------------------------------------------------

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return std::string("\"") + text + "\"";
}

std::string Bool(bool value)
{
    return value ? "true" : "false";
}

std::string Rect(const RECT& r)
{
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

// A JSON object built field by field, in the order the fields are added.
class Json
{
public:
    Json& Add(const char* key, const std::string& raw)
    {
        m_text += (m_text.empty() ? "{" : ",");
        m_text += "\"";
        m_text += key;
        m_text += "\":";
        m_text += raw;
        return *this;
    }
    std::string Text() const { return m_text.empty() ? "{}" : m_text + "}"; }

private:
    std::string m_text;
};

// Straight to the handle: the C runtime's text mode would turn "\n" into "\r\n".
void PrintLine(const std::string& line)
{
    std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
}

void PrintError(const std::string& message)
{
    std::string out = "winprobe: " + message + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
}

// ---- reading windows ----------------------------------------------------------------

// For a window of another process this reads the text the window manager keeps, without
// sending WM_GETTEXT, so a program that hangs cannot hang the inspection.
std::wstring WindowText(HWND hwnd)
{
    int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

std::wstring ClassName(HWND hwnd)
{
    wchar_t name[256] = {};
    int got = GetClassNameW(hwnd, name, 256);
    return std::wstring(name, static_cast<size_t>(got > 0 ? got : 0));
}

std::vector<HWND> TopLevelWindows()
{
    std::vector<HWND> found;
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL
        {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Every descendant, parents before their children, in z-order.
std::vector<HWND> Descendants(HWND parent)
{
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND hwnd, LPARAM param) -> BOOL
        {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

int ControlId(HWND hwnd)
{
    return GetDlgCtrlID(hwnd);
}

// Message ids are 16 bits; GetDlgCtrlID answers an int that may carry the sign.
bool SameId(HWND hwnd, int id)
{
    return (ControlId(hwnd) & 0xFFFF) == (id & 0xFFFF);
}

HWND FindControl(HWND top, int id)
{
    for (HWND child : Descendants(top))
        if (SameId(child, id))
            return child;
    return nullptr;
}

std::optional<LRESULT> Ask(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_ABORTIFHUNG, 2000, &result))
        return std::nullopt;
    return static_cast<LRESULT>(result);
}

bool IsClass(HWND hwnd, const wchar_t* name)
{
    return _wcsicmp(ClassName(hwnd).c_str(), name) == 0;
}

bool IsMessageBox(HWND top)
{
    if (ClassName(top) != L"#32770")
        return false;
    HWND text = GetDlgItem(top, MSGBOX_TEXT_ID);
    return text != nullptr && IsClass(text, L"Static");
}

HWND FocusOf(HWND top)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

std::string ControlJson(HWND child, HWND focus)
{
    RECT rect{};
    GetWindowRect(child, &rect);
    LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    Json json;
    json.Add("hwnd", Hex(reinterpret_cast<uintptr_t>(child)))
        .Add("id", std::to_string(ControlId(child)))
        .Add("class", JsonString(ClassName(child)))
        .Add("text", JsonString(WindowText(child)))
        .Add("style", Hex(static_cast<uint32_t>(style)))
        .Add("exstyle", Hex(static_cast<uint32_t>(GetWindowLongPtrW(child, GWL_EXSTYLE))))
        .Add("enabled", Bool(IsWindowEnabled(child) != FALSE))
        .Add("visible", Bool(IsWindowVisible(child) != FALSE))
        .Add("focused", Bool(child == focus))
        .Add("parent_id", std::to_string(GetParent(child) ? ControlId(GetParent(child)) : 0))
        .Add("rect", Rect(rect));
    if (IsClass(child, PROGRESS_CLASSW))
    {
        auto pos = Ask(child, PBM_GETPOS, 0, 0);
        auto low = Ask(child, PBM_GETRANGE, TRUE, 0);
        auto high = Ask(child, PBM_GETRANGE, FALSE, 0);
        auto number = [](std::optional<LRESULT> v)
        { return v ? std::to_string(static_cast<long long>(*v)) : "null"; };
        json.Add("progress_pos", number(pos))
            .Add("progress_range", "[" + number(low) + "," + number(high) + "]");
    }
    return json.Text();
}

// What a player reads off a message box: its text, the buttons they can press and
// whether an icon is drawn beside the text (Windows gives the icon control id 20, Wine
// 1088).
std::string MessageBoxJson(HWND top)
{
    std::string buttons;
    bool icon = false;
    int iconId = 0;
    for (HWND child : Descendants(top))
    {
        if (!IsWindowVisible(child))
            continue;
        if (IsClass(child, L"Button"))
        {
            buttons += buttons.empty() ? "" : ",";
            buttons += Json()
                           .Add("id", std::to_string(ControlId(child)))
                           .Add("text", JsonString(WindowText(child)))
                           .Add("enabled", Bool(IsWindowEnabled(child) != FALSE))
                           .Text();
        }
        else if (IsClass(child, L"Static") &&
                 (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        {
            // Wine keeps an empty icon control in every box; only one holding an image
            // shows an icon.
            auto image = Ask(child, STM_GETICON, 0, 0);
            if (image && *image != 0)
            {
                icon = true;
                iconId = ControlId(child);
            }
        }
    }
    return Json()
        .Add("caption", JsonString(WindowText(top)))
        .Add("text", JsonString(WindowText(GetDlgItem(top, MSGBOX_TEXT_ID))))
        .Add("buttons", "[" + buttons + "]")
        .Add("icon", Bool(icon))
        .Add("icon_id", icon ? std::to_string(iconId) : "null")
        .Text();
}

std::string WindowJson(HWND top)
{
    RECT rect{}, client{};
    GetWindowRect(top, &rect);
    GetClientRect(top, &client);
    POINT corner{0, 0};
    ClientToScreen(top, &corner);
    OffsetRect(&client, corner.x, corner.y);
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(top, &pid);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &monitor);
    HWND focus = FocusOf(top);
    std::string controls;
    for (HWND child : Descendants(top))
    {
        controls += controls.empty() ? "" : ",";
        controls += ControlJson(child, focus);
    }
    Json json;
    json.Add("hwnd", Hex(reinterpret_cast<uintptr_t>(top)))
        .Add("title", JsonString(WindowText(top)))
        .Add("class", JsonString(ClassName(top)))
        .Add("style", Hex(static_cast<uint32_t>(GetWindowLongPtrW(top, GWL_STYLE))))
        .Add("exstyle", Hex(static_cast<uint32_t>(GetWindowLongPtrW(top, GWL_EXSTYLE))))
        .Add("rect", Rect(rect))
        .Add("client_rect", Rect(client))
        .Add("work_area", Rect(monitor.rcWork))
        .Add("monitor", Rect(monitor.rcMonitor))
        .Add("pid", std::to_string(pid))
        .Add("tid", std::to_string(tid))
        .Add("owner", Hex(reinterpret_cast<uintptr_t>(GetWindow(top, GW_OWNER))))
        .Add("enabled", Bool(IsWindowEnabled(top) != FALSE))
        .Add("visible", Bool(IsWindowVisible(top) != FALSE))
        .Add("foreground", Bool(GetForegroundWindow() == top))
        .Add("focus_id", focus && IsChild(top, focus) ? std::to_string(ControlId(focus)) : "null")
        .Add("controls", "[" + controls + "]");
    if (IsMessageBox(top))
        json.Add("msgbox", MessageBoxJson(top));
    return json.Text();
}

// ---- the command line ---------------------------------------------------------------

struct Options
{
    std::map<std::wstring, std::wstring> values;
    std::set<std::wstring> flags;

    bool Has(const wchar_t* name) const { return values.count(name) != 0; }
    bool Flag(const wchar_t* name) const { return flags.count(name) != 0; }
    std::wstring Get(const wchar_t* name, const std::wstring& fallback = L"") const
    {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    long Number(const wchar_t* name, long fallback) const
    {
        return Has(name) ? std::wcstol(Get(name).c_str(), nullptr, 0) : fallback;
    }
    DWORD TimeoutMs(double fallbackSeconds) const
    {
        double seconds =
            Has(L"timeout") ? std::wcstod(Get(L"timeout").c_str(), nullptr) : fallbackSeconds;
        return seconds <= 0 ? 0 : static_cast<DWORD>(seconds * 1000.0);
    }
};

const std::set<std::wstring> FLAG_NAMES = {L"all",      L"wait",   L"enabled",
                                           L"disabled", L"msgbox", L"no-msgbox"};

bool ParseOptions(int argc, wchar_t** argv, Options& options)
{
    for (int i = 2; i < argc; ++i)
    {
        std::wstring arg = argv[i];
        if (arg.rfind(L"--", 0) != 0)
        {
            PrintError("unexpected argument " + ToUtf8(arg));
            return false;
        }
        std::wstring name = arg.substr(2);
        if (FLAG_NAMES.count(name))
        {
            options.flags.insert(name);
        }
        else if (i + 1 < argc)
        {
            options.values[name] = argv[++i];
        }
        else
        {
            PrintError("option " + ToUtf8(arg) + " needs a value");
            return false;
        }
    }
    return true;
}

// Which top-level windows a command means: by title, class, process or handle, and whether
// message boxes count (a message box and the dialog beneath it may share a caption).
struct WindowFilter
{
    std::optional<std::wstring> title;
    std::optional<std::wstring> className;
    std::optional<DWORD> pid;
    std::optional<HWND> handle;
    bool onlyMessageBoxes = false;
    bool noMessageBoxes = false;
    bool includeHidden = false;

    explicit WindowFilter(const Options& o)
    {
        if (o.Has(L"title"))
            title = o.Get(L"title");
        if (o.Has(L"class"))
            className = o.Get(L"class");
        if (o.Has(L"pid"))
            pid = static_cast<DWORD>(o.Number(L"pid", 0));
        if (o.Has(L"hwnd"))
        {
            handle = reinterpret_cast<HWND>(
                static_cast<uintptr_t>(std::wcstoull(o.Get(L"hwnd").c_str(), nullptr, 0)));
        }
        onlyMessageBoxes = o.Flag(L"msgbox");
        noMessageBoxes = o.Flag(L"no-msgbox");
        includeHidden = o.Flag(L"all");
    }

    bool Matches(HWND hwnd) const
    {
        if (handle && hwnd != *handle)
            return false;
        if (!includeHidden && !IsWindowVisible(hwnd))
            return false;
        if (title && WindowText(hwnd) != *title)
            return false;
        if (className && ClassName(hwnd) != *className)
            return false;
        if (pid)
        {
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner != *pid)
                return false;
        }
        if (onlyMessageBoxes && !IsMessageBox(hwnd))
            return false;
        if (noMessageBoxes && IsMessageBox(hwnd))
            return false;
        return true;
    }

    std::vector<HWND> Find() const
    {
        std::vector<HWND> found;
        for (HWND hwnd : TopLevelWindows())
            if (Matches(hwnd))
                found.push_back(hwnd);
        return found;
    }
};

// Polls until `done` answers true, or the time is up; answers whether it did.
template <typename Done> bool WaitUntil(DWORD timeoutMs, Done done)
{
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;)
    {
        if (done())
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(POLL_MS);
    }
}

// Polls until `ready` answers a window, or the time is up.
template <typename Ready> HWND WaitFor(DWORD timeoutMs, Ready ready)
{
    HWND found = nullptr;
    WaitUntil(timeoutMs, [&] { return (found = ready()) != nullptr; });
    return found;
}

// The first matching window that holds a control with the given id (the window itself
// when no id is asked for).
HWND FindWindowWithControl(const WindowFilter& filter, std::optional<int> id, HWND* control)
{
    for (HWND top : filter.Find())
    {
        if (!id)
            return top;
        if (HWND child = FindControl(top, *id))
        {
            if (control)
                *control = child;
            return top;
        }
    }
    return nullptr;
}

// The first window that the options select, once it is there; reports a time-out.
HWND WaitForWindow(const Options& o)
{
    WindowFilter filter(o);
    HWND top = WaitFor(o.TimeoutMs(10),
                       [&] { return FindWindowWithControl(filter, std::nullopt, nullptr); });
    if (!top)
        PrintError("no such window before the time-out");
    return top;
}

bool RequireWindowSelector(const Options& o)
{
    if (o.Has(L"title") || o.Has(L"class") || o.Has(L"pid") || o.Has(L"hwnd"))
        return true;
    PrintError("name the window with --title, --class, --pid or --hwnd");
    return false;
}

// ---- commands -----------------------------------------------------------------------

int CommandList(const Options& o)
{
    for (HWND top : WindowFilter(o).Find())
        PrintLine(WindowJson(top));
    return EXIT_OK;
}

int CommandWaitWindow(const Options& o, bool untilGone)
{
    if (!untilGone)
    {
        HWND top = WaitForWindow(o);
        if (top)
            PrintLine(WindowJson(top));
        return top ? EXIT_OK : EXIT_NOT_FOUND;
    }
    WindowFilter filter(o);
    HWND lastSeen = nullptr;
    bool gone = WaitUntil(o.TimeoutMs(10),
                          [&]
                          {
                              auto found = filter.Find();
                              lastSeen = found.empty() ? nullptr : found.front();
                              return found.empty();
                          });
    if (!gone)
    {
        if (lastSeen)
            PrintLine(WindowJson(lastSeen));
        PrintError("the window is still there after the time-out");
        return EXIT_NOT_FOUND;
    }
    PrintLine(Json().Add("gone", "true").Text());
    return EXIT_OK;
}

// Waits until a control meets every condition given: --text, --enabled/--disabled, --pos.
// With --unless-box CAPTION the wait ends as soon as a message box of that caption is open:
// a program that has shown its error box will not reach the state asked for, and a caller
// waiting minutes for it learns that at once.
int CommandWaitControl(const Options& o)
{
    if (!RequireWindowSelector(o) || !o.Has(L"id"))
    {
        PrintError("wait-control needs a window and --id");
        return EXIT_USAGE;
    }
    WindowFilter filter(o);
    int id = static_cast<int>(o.Number(L"id", 0));
    HWND control = nullptr;
    HWND lastTop = nullptr;
    auto meets = [&](HWND child)
    {
        if (o.Has(L"text") && WindowText(child) != o.Get(L"text"))
            return false;
        if (o.Flag(L"enabled") && !IsWindowEnabled(child))
            return false;
        if (o.Flag(L"disabled") && IsWindowEnabled(child))
            return false;
        if (o.Has(L"pos"))
        {
            auto pos = Ask(child, PBM_GETPOS, 0, 0);
            if (!pos || *pos != o.Number(L"pos", 0))
                return false;
        }
        return true;
    };
    std::optional<WindowFilter> boxFilter;
    if (o.Has(L"unless-box"))
    {
        Options boxOptions;
        boxOptions.flags.insert(L"msgbox");
        boxOptions.values[L"title"] = o.Get(L"unless-box");
        boxFilter.emplace(boxOptions);
    }
    HWND box = nullptr;
    HWND top = WaitFor(o.TimeoutMs(10),
                       [&]() -> HWND
                       {
                           if (boxFilter)
                           {
                               const std::vector<HWND> boxes = boxFilter->Find();
                               if (!boxes.empty())
                               {
                                   box = boxes.front();
                                   return box;
                               }
                           }
                           for (HWND candidate : filter.Find())
                           {
                               HWND child = FindControl(candidate, id);
                               if (!child)
                                   continue;
                               lastTop = candidate;
                               control = child;
                               if (meets(child))
                                   return candidate;
                           }
                           return nullptr;
                       });
    if (box)
    {
        PrintLine(WindowJson(box));
        PrintError("a message box is open instead");
        return EXIT_BOX_OPEN;
    }
    if (!top)
    {
        if (lastTop && control)
            PrintLine(ControlJson(control, FocusOf(lastTop)));
        PrintError(lastTop ? "the control did not reach the state asked for before the time-out"
                           : "no such window or control before the time-out");
        return EXIT_NOT_FOUND;
    }
    PrintLine(ControlJson(control, FocusOf(top)));
    return EXIT_OK;
}

// A player's click reaches only an enabled, visible button in an enabled window: Windows
// gives no mouse input to a disabled window. BM_CLICK alone is not enough: Wine 8 still
// sends BN_CLICKED when it reaches a disabled button.
int CommandClick(const Options& o)
{
    if (!RequireWindowSelector(o) || !o.Has(L"id"))
    {
        PrintError("click needs a window and --id");
        return EXIT_USAGE;
    }
    WindowFilter filter(o);
    int id = static_cast<int>(o.Number(L"id", 0));
    HWND control = nullptr;
    HWND top =
        WaitFor(o.TimeoutMs(10), [&] { return FindWindowWithControl(filter, id, &control); });
    if (!top)
    {
        PrintError("no such window or control before the time-out");
        return EXIT_NOT_FOUND;
    }
    const char* refusal = nullptr;
    if (!IsWindowVisible(control))
        refusal = "hidden";
    else if (!IsWindowEnabled(control))
        refusal = "disabled";
    else if (!IsWindowEnabled(top))
        refusal = "window disabled";
    if (refusal)
    {
        PrintLine(Json()
                      .Add("clicked", "false")
                      .Add("reason", std::string("\"") + refusal + "\"")
                      .Text());
        return EXIT_REFUSED;
    }
    PostMessageW(control, BM_CLICK, 0, 0);
    PrintLine(
        Json().Add("clicked", "true").Add("control", ControlJson(control, FocusOf(top))).Text());
    return EXIT_OK;
}

// A key press as the keyboard would deliver it: posted to the thread's focus window,
// where the program's own loop (and a dialog's IsDialogMessage) meets it.
int CommandKey(const Options& o, UINT vk)
{
    if (!RequireWindowSelector(o))
        return EXIT_USAGE;
    HWND top = WaitForWindow(o);
    if (!top)
        return EXIT_NOT_FOUND;
    HWND focus = FocusOf(top);
    HWND target = (focus && (focus == top || IsChild(top, focus))) ? focus : top;
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(target, WM_KEYDOWN, vk, scan | 1);
    PostMessageW(target, WM_KEYUP, vk, scan | 1 | (LPARAM(1) << 30) | (LPARAM(1) << 31));
    PrintLine(Json()
                  .Add("sent", "true")
                  .Add("vk", std::to_string(vk))
                  .Add("target_hwnd", Hex(reinterpret_cast<uintptr_t>(target)))
                  .Add("target_id", target == top ? "null" : std::to_string(ControlId(target)))
                  .Add("target_class", JsonString(ClassName(target)))
                  .Text());
    return EXIT_OK;
}

int CommandPost(const Options& o, UINT message, WPARAM wparam)
{
    if (!RequireWindowSelector(o))
        return EXIT_USAGE;
    HWND top = WaitForWindow(o);
    if (!top)
        return EXIT_NOT_FOUND;
    PostMessageW(top, message, wparam, 0);
    PrintLine(Json().Add("sent", "true").Add("hwnd", Hex(reinterpret_cast<uintptr_t>(top))).Text());
    return EXIT_OK;
}

int CommandMessageBox(const Options& o)
{
    Options boxOptions = o;
    boxOptions.flags.insert(L"msgbox");
    if (o.Has(L"caption"))
        boxOptions.values[L"title"] = o.Get(L"caption");
    HWND top = WaitForWindow(boxOptions);
    if (!top)
        return EXIT_NOT_FOUND;
    PrintLine(WindowJson(top));
    return EXIT_OK;
}

// An icon's pixels as 0xAARRGGBB, top row first: the colour where the mask lets it through,
// alpha 0xFF; 0 where the mask hides it. This is what a desktop's title bar and task bar get
// from Wine for an icon without an alpha channel.
std::string IconPixelsJson(HICON icon)
{
    ICONINFO info = {};
    if (icon == nullptr || !GetIconInfo(icon, &info))
        return "null";
    BITMAP shape = {};
    GetObjectW(info.hbmMask, sizeof shape, &shape);
    const LONG width = shape.bmWidth;
    const LONG height = info.hbmColor ? shape.bmHeight : shape.bmHeight / 2;
    auto pixelsOf = [&](HBITMAP bitmap, LONG rows)
    {
        BITMAPINFO format = {};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = width;
        format.bmiHeader.biHeight = -rows;
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        std::vector<uint32_t> pixels(size_t(width) * size_t(rows));
        HDC screen = GetDC(nullptr);
        GetDIBits(screen, bitmap, 0, UINT(rows), pixels.data(), &format, DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
        return pixels;
    };
    const std::vector<uint32_t> mask = pixelsOf(info.hbmMask, shape.bmHeight);
    const std::vector<uint32_t> colour =
        info.hbmColor ? pixelsOf(info.hbmColor, height)
                      : std::vector<uint32_t>(mask.begin() + width * height, mask.end());
    std::string list;
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
    {
        const bool hidden = (mask[i] & 0xFFFFFF) != 0;
        list += (i ? "," : "") + std::to_string(hidden ? 0u : 0xFF000000u | (colour[i] & 0xFFFFFF));
    }
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return Json()
        .Add("width", std::to_string(width))
        .Add("height", std::to_string(height))
        .Add("argb", "[" + list + "]")
        .Text();
}

// An icon group of a program file at the system's large and small icon sizes, as the
// window of that program shows it once it sets the group as its icons.
int CommandIconPixels(const Options& o)
{
    if (!o.Has(L"file") || !o.Has(L"group"))
    {
        PrintError("icon-pixels needs --file and --group");
        return EXIT_USAGE;
    }
    HMODULE file = LoadLibraryExW(o.Get(L"file").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!file)
    {
        PrintError("cannot open " + ToUtf8(o.Get(L"file")));
        return EXIT_NOT_FOUND;
    }
    const auto group = static_cast<WORD>(o.Number(L"group", 0));
    Json json;
    for (const auto& [name, width, height] :
         {std::tuple{"large", SM_CXICON, SM_CYICON}, {"small", SM_CXSMICON, SM_CYSMICON}})
    {
        const HANDLE icon = LoadImageW(file, MAKEINTRESOURCEW(group), IMAGE_ICON,
                                       GetSystemMetrics(width), GetSystemMetrics(height), 0);
        json.Add(name, IconPixelsJson(static_cast<HICON>(icon)));
        if (icon)
            DestroyIcon(static_cast<HICON>(icon));
    }
    FreeLibrary(file);
    PrintLine(json.Text());
    return EXIT_OK;
}

// Starts a program with exactly the given command line and no separate program name, so
// the system's own search and quoting rules apply as they do for the launcher's callers.
int CommandRun(const Options& o)
{
    if (!o.Has(L"cmdline"))
    {
        PrintError("run needs --cmdline");
        return EXIT_USAGE;
    }
    std::wstring commandLine = o.Get(L"cmdline");
    std::wstring cwd = o.Get(L"cwd");
    // The starting process's own directory is where a bare program name is looked for
    // (after this program's folder), as for a program started from that folder.
    if (!cwd.empty() && !SetCurrentDirectoryW(cwd.c_str()))
    {
        PrintLine(
            Json().Add("started", "false").Add("error", std::to_string(GetLastError())).Text());
        return EXIT_NOT_FOUND;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &process))
    {
        PrintLine(
            Json().Add("started", "false").Add("error", std::to_string(GetLastError())).Text());
        return EXIT_NOT_FOUND;
    }
    CloseHandle(process.hThread);
    PrintLine(Json().Add("started", "true").Add("pid", std::to_string(process.dwProcessId)).Text());
    int result = EXIT_OK;
    if (o.Flag(L"wait"))
    {
        DWORD timeout = o.Has(L"timeout") ? o.TimeoutMs(0) : INFINITE;
        if (WaitForSingleObject(process.hProcess, timeout) == WAIT_OBJECT_0)
        {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            PrintLine(Json()
                          .Add("pid", std::to_string(process.dwProcessId))
                          .Add("exit_code", std::to_string(code))
                          .Text());
        }
        else
        {
            PrintLine(Json()
                          .Add("pid", std::to_string(process.dwProcessId))
                          .Add("timed_out", "true")
                          .Text());
            result = EXIT_NOT_FOUND;
        }
    }
    CloseHandle(process.hProcess);
    return result;
}

// The code pages that programs started in this prefix and environment get, so that a test
// can show which one it ran under.
int CommandCodePages()
{
    PrintLine(Json()
                  .Add("acp", std::to_string(GetACP()))
                  .Add("oemcp", std::to_string(GetOEMCP()))
                  .Text());
    return EXIT_OK;
}

// The short (8.3) name the volume gives a path, as a program of the player's machine sees it.
int CommandShortName(const Options& o)
{
    if (!o.Has(L"path"))
    {
        PrintError("short-name needs --path");
        return EXIT_USAGE;
    }
    const std::wstring path = o.Get(L"path");
    std::wstring buffer(MAX_PATH + 1, L'\0');
    const DWORD length =
        GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size())
    {
        PrintError("GetShortPathNameW failed");
        return EXIT_NOT_FOUND;
    }
    buffer.resize(length);
    PrintLine(Json().Add("short", JsonString(buffer)).Text());
    return EXIT_OK;
}

// Ends a program that a test started and no longer needs, as Task Manager would.
int CommandKill(const Options& o)
{
    if (!o.Has(L"pid"))
    {
        PrintError("kill needs --pid");
        return EXIT_USAGE;
    }
    DWORD pid = static_cast<DWORD>(o.Number(L"pid", 0));
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process)
    {
        PrintLine(
            Json().Add("killed", "false").Add("error", std::to_string(GetLastError())).Text());
        return EXIT_NOT_FOUND;
    }
    BOOL killed = TerminateProcess(process, static_cast<UINT>(o.Number(L"code", 1)));
    if (killed)
        WaitForSingleObject(process, 5000);
    CloseHandle(process);
    PrintLine(Json().Add("killed", Bool(killed != FALSE)).Text());
    return killed ? EXIT_OK : EXIT_NOT_FOUND;
}

// How long the window's thread keeps a caller waiting: every --every ms (default 50) a
// WM_NULL is sent with SendMessageTimeout and the time to its answer taken, from the moment
// the window is seen (within POLL_MS of its appearance) until it is gone or --seconds have
// passed. A thread that runs one long step shows it as one long answer. Prints a line as soon
// as it waits for the window, so that a caller can start the program only then and miss none
// of its first moments; at the end the count of probes, the longest and the median answer in
// milliseconds, when the longest began after the window was seen and before the probing ended
// (the window gone), the time probed, and the five longest answers, each with when it began.
int CommandStall(const Options& o)
{
    PrintLine(Json().Add("waiting", "true").Text());
    const HWND top = WaitForWindow(o);
    if (!top)
        return EXIT_NOT_FOUND;
    const DWORD every = static_cast<DWORD>(o.Number(L"every", 50));
    const double seconds = o.Has(L"seconds") ? std::wcstod(o.Get(L"seconds").c_str(), nullptr) : 60;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    auto msBetween = [&frequency](const LARGE_INTEGER& from, const LARGE_INTEGER& to)
    {
        return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 /
               static_cast<double>(frequency.QuadPart);
    };
    std::vector<double> answers;
    // When each answer began after the first probe, so that a caller can tell a stall of the
    // window's first moments, of the work or of its end from one while it is being closed.
    std::vector<double> began;
    LARGE_INTEGER first;
    QueryPerformanceCounter(&first);
    LARGE_INTEGER longestBegan{};
    double longest = -1;
    while (IsWindow(top) && GetTickCount64() < deadline)
    {
        LARGE_INTEGER before;
        LARGE_INTEGER after;
        QueryPerformanceCounter(&before);
        DWORD_PTR result = 0;
        const LRESULT answered =
            SendMessageTimeoutW(top, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
        QueryPerformanceCounter(&after);
        if (answered == 0 && !IsWindow(top))
            break;
        answers.push_back(msBetween(before, after));
        began.push_back(msBetween(first, before));
        if (answers.back() > longest)
        {
            longest = answers.back();
            longestBegan = before;
        }
        Sleep(every);
    }
    LARGE_INTEGER ended;
    QueryPerformanceCounter(&ended);
    std::vector<double> sorted = answers;
    std::sort(sorted.begin(), sorted.end());
    auto ms = [](double value)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%.2f", value);
        return std::string(text);
    };
    std::vector<size_t> order(answers.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&answers](size_t a, size_t b) { return answers[a] > answers[b]; });
    std::string slowest;
    for (size_t i = 0; i < order.size() && i < 5; ++i)
        slowest += (i == 0 ? "" : " ") + ms(answers[order[i]]) + "@" + ms(began[order[i]]);
    PrintLine(
        Json()
            .Add("probes", std::to_string(answers.size()))
            .Add("longest_ms", ms(sorted.empty() ? 0 : sorted.back()))
            .Add("median_ms", ms(sorted.empty() ? 0 : sorted[sorted.size() / 2]))
            .Add("longest_after_start_ms", ms(sorted.empty() ? 0 : msBetween(first, longestBegan)))
            .Add("longest_before_end_ms", ms(sorted.empty() ? 0 : msBetween(longestBegan, ended)))
            .Add("probed_ms", ms(msBetween(first, ended)))
            .Add("slowest", JsonString(std::wstring(slowest.begin(), slowest.end())))
            .Text());
    return EXIT_OK;
}

// Every change of one control's text, read as fast as the system lets a thread poll, until
// the window is gone or --seconds have passed. Each change is printed as a line with its text
// and the times between which it happened (ms since the watch began): after the start of the
// last read that still saw the old text and by the end of the first read that saw the new
// one, so that a reader of the times can bound the real gaps whatever the polling delays.
int CommandWatchText(const Options& o)
{
    const HWND top = WaitForWindow(o);
    if (!top || !o.Has(L"id"))
        return EXIT_NOT_FOUND;
    const HWND control = GetDlgItem(top, static_cast<int>(o.Number(L"id", 0)));
    if (!control)
        return EXIT_NOT_FOUND;
    const double seconds = o.Has(L"seconds") ? std::wcstod(o.Get(L"seconds").c_str(), nullptr) : 60;
    LARGE_INTEGER frequency;
    LARGE_INTEGER origin;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&origin);
    auto now = [&]
    {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return static_cast<double>(counter.QuadPart - origin.QuadPart) * 1000.0 /
               static_cast<double>(frequency.QuadPart);
    };
    auto ms = [](double value)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%.3f", value);
        return std::string(text);
    };
    std::wstring shown = WindowText(control);
    double lastStart = now();
    PrintLine(Json().Add("text", JsonString(shown)).Add("after_ms", "0").Add("by_ms", "0").Text());
    while (IsWindow(control) && now() < seconds * 1000)
    {
        const double start = now();
        const std::wstring text = WindowText(control);
        const double end = now();
        // A window destroyed during the read answers an empty text that it never showed.
        if (!IsWindow(control))
            break;
        if (text != shown)
        {
            shown = text;
            PrintLine(Json()
                          .Add("text", JsonString(shown))
                          .Add("after_ms", ms(lastStart))
                          .Add("by_ms", ms(end))
                          .Text());
        }
        lastStart = start;
        // Gives the window's process the processor on a busy machine; about 1 ms.
        Sleep(0);
    }
    return EXIT_OK;
}

void PrintUsage()
{
    PrintError(
        "usage: winprobe COMMAND [--option value]...\n"
        "  list        [--all] [WINDOW]\n"
        "  wait-window WINDOW [--timeout S]\n"
        "  wait-gone   WINDOW [--timeout S]\n"
        "  wait-control WINDOW --id N [--text X] [--enabled|--disabled] [--pos N] [--unless-box "
        "C]\n"
        "               [--timeout S]\n"
        "  wait-text   WINDOW --id N --text X [--timeout S]\n"
        "  click       WINDOW --id N\n"
        "  escape      WINDOW\n"
        "  key         WINDOW --vk N\n"
        "  close       WINDOW\n"
        "  syscommand-close WINDOW\n"
        "  msgbox      [--caption C] [--pid P] [--timeout S]\n"
        "  run         --cmdline TEXT [--cwd DIR] [--wait] [--timeout S]\n"
        "  kill        --pid P [--code N]\n"
        "  stall       WINDOW [--every MS] [--seconds S] [--timeout S]\n"
        "  watch-text  WINDOW --id N [--seconds S]\n"
        "  icon-pixels --file EXE --group N\n"
        "  code-pages\n"
        "  short-name  --path PATH\n"
        "WINDOW is --title T, --class C, --pid P and/or --hwnd H, with --msgbox or --no-msgbox to "
        "take or\n"
        "leave out message boxes; --timeout S (default 10) bounds the wait for it.");
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
    {
        PrintUsage();
        return EXIT_USAGE;
    }
    std::wstring command = argv[1];
    Options o;
    if (!ParseOptions(argc, argv, o))
        return EXIT_USAGE;
    if (command == L"list")
        return CommandList(o);
    if (command == L"wait-window")
        return RequireWindowSelector(o) ? CommandWaitWindow(o, false) : EXIT_USAGE;
    if (command == L"wait-gone")
        return RequireWindowSelector(o) ? CommandWaitWindow(o, true) : EXIT_USAGE;
    if (command == L"wait-control")
        return CommandWaitControl(o);
    if (command == L"wait-text")
    {
        if (!o.Has(L"text"))
        {
            PrintError("wait-text needs --text");
            return EXIT_USAGE;
        }
        return CommandWaitControl(o);
    }
    if (command == L"click")
        return CommandClick(o);
    if (command == L"escape")
        return CommandKey(o, VK_ESCAPE);
    if (command == L"key")
    {
        if (!o.Has(L"vk"))
        {
            PrintError("key needs --vk");
            return EXIT_USAGE;
        }
        return CommandKey(o, static_cast<UINT>(o.Number(L"vk", 0)));
    }
    if (command == L"close")
        return CommandPost(o, WM_CLOSE, 0);
    if (command == L"syscommand-close")
        return CommandPost(o, WM_SYSCOMMAND, SC_CLOSE);
    if (command == L"msgbox")
        return CommandMessageBox(o);
    if (command == L"run")
        return CommandRun(o);
    if (command == L"kill")
        return CommandKill(o);
    if (command == L"icon-pixels")
        return CommandIconPixels(o);
    if (command == L"stall")
        return RequireWindowSelector(o) ? CommandStall(o) : EXIT_USAGE;
    if (command == L"watch-text")
        return RequireWindowSelector(o) ? CommandWatchText(o) : EXIT_USAGE;
    if (command == L"code-pages")
        return CommandCodePages();
    if (command == L"short-name")
        return CommandShortName(o);
    PrintUsage();
    return EXIT_USAGE;
}
