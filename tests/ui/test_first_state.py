#!/usr/bin/env python3
"""The launcher window as it first appears, and what leaves it open.

The server's list is held back after its first byte, so the window stays in its first state
while it is looked at:
  - the catalogue's title, status and Play texts, Play disabled, the bar empty; none of the
    template's placeholder texts;
  - the template's size, styles and control layout, centred in the work area;
  - the launcher's own icon (group 107), large and small, on the window for the title bar
    and the task bar;
  - the news server on its own host receives the browser's request for "/launcher/", and no
    other window (such as a browser engine installer) appears;
  - a click on the disabled Play, Enter and Escape leave the window open and start nothing;
  - the close box ends it at once, with exit code 0, in the middle of fetching the list.
"""

from ui_world import (IDC_PROGRESS, IDC_STATUS, IDOK, PLAY, STARTING, TEMPLATE_TEXTS, TITLE, VERSION_LIST_PATH,
                      WAIT, GameInstallation, check, check_template_geometry, controls, desktop_icons, equal,
                      http_script, news_server, settle, wait_request, win, winprobe)

IDI_APPLICATION_ICON = 107

WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x40000, 0x20000, 0x10000
TEMPLATE_STYLE = 0x80C800C8
VK_RETURN = 0x0D


def check_first_state(window):
    equal(window["title"], TITLE, "title")
    status, progress, play = controls(window)
    equal(status["text"], STARTING, "status line")
    equal(play["text"], PLAY, "Play caption")
    check(not play["enabled"], "Play is disabled while the update runs")
    equal(progress["progress_pos"], 0, "progress")
    equal(progress["progress_range"], [0, 100], "progress range")
    shown = [window["title"]] + [c["text"] for c in window["controls"]]
    check(not any(t in TEMPLATE_TEXTS for t in shown), f"a template text is on screen: {shown}")


def check_frame(window):
    style = int(window["style"], 16)
    equal(style & TEMPLATE_STYLE, TEMPLATE_STYLE, "the template's styles")
    check(not style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
          f"no sizing frame, minimise or maximise box: style {window['style']}")
    check_template_geometry(window)
    left, top, right, bottom = window["rect"]
    area = window["work_area"]
    for name, low, high, size, room_low, room_high in (("x", left, right, right - left, area[0], area[2]),
                                                         ("y", top, bottom, bottom - top, area[1], area[3])):
        centred = room_low + (room_high - room_low - size) // 2
        check(abs(low - centred) <= 1, f"centred in the work area along {name}: at {low}, expected {centred}")


def check_icon(install):
    """Pixel for pixel, the launcher's icon group in the title bar's and the task bar's sizes,
    not Wine's default icon."""
    shown = desktop_icons(TITLE)
    wanted = winprobe.icon_pixels(win(install.path("Launcher.exe")), IDI_APPLICATION_ICON)
    for size in ("large", "small"):
        want = wanted[size]
        same_size = [pixels for width, height, pixels in shown if (width, height) == (want["width"], want["height"])]
        check(same_size, f"no {want['width']}x{want['height']} icon on the window: {[i[:2] for i in shown]}")
        check(same_size[0] == want["argb"], f"the {size} icon is not icon group {IDI_APPLICATION_ICON} of Launcher.exe")


def main():
    news = news_server()
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(b"data/a.pak v1 4\n", pauses=[1]))
        install = GameInstallation()
        started = install.start()
        try:
            # Selected by process, not by title: a window first shown with the template's
            # caption would be caught too.
            window = winprobe.wait_window(pid=started.pid, msgbox=False, timeout=WAIT)
            check_first_state(window)
            check_frame(window)
            check_icon(install)

            request = wait_request(news, "GET /launcher/ ")
            check(request is not None, f"the news host got no request for /launcher/: {news.requests()}")

            check(not winprobe.click(TITLE, IDOK), "the disabled Play cannot be pressed")
            winprobe.key(TITLE, VK_RETURN)
            winprobe.escape(TITLE)
            settle()
            check(started.running(), "the launcher still runs after Enter and Escape")
            still = winprobe.wait_window(pid=started.pid, msgbox=False)
            equal(winprobe.control(still, IDC_STATUS)["text"], STARTING, "status while the list is held")
            equal(winprobe.control(still, IDC_PROGRESS)["progress_pos"], 0, "progress while the list is held")
            equal(install.game_starts(), [], "games started")
            others = [w for w in winprobe.list_windows() if w["hwnd"] != still["hwnd"]]
            equal([(w["title"], w["class"]) for w in others], [], "other visible windows")

            winprobe.close(TITLE, msgbox=False)
            equal(started.wait(WAIT), 0, "exit code after the close box")
            check(server.paths().count(VERSION_LIST_PATH) == 1, "the list was asked for once")
        finally:
            started.stop()
            news.stop()


if __name__ == "__main__":
    main()
