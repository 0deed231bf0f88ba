"""What the launcher dialog's end-to-end tests share, on top of the update task's helpers
(tests/task/task_world.py): an installation that holds the real Launcher.exe and the stand-in
game, the news server on its own host, and the template's geometry.

Each test file runs inside its own world (tests/harness/isolate.py).
"""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "task"))

from task_world import (END, IDC_PROGRESS, IDC_STATUS, IDOK, PLAY, STARTING, DOWNLOADING, TITLE,  # noqa: E402,F401
                        VERSION_LIST_PATH, WAIT, WORK, Installation, boxes, check, controls, dialog, equal,
                        error_box, http_script, run_scenarios, settle, start_launcher, wait_end, wait_progress,
                        wait_status, win, winprobe, world)

NEWS_HOST = "127.0.0.3"
GAME = os.path.join(world.build_dir(), "bin", "Varnobee.exe")
LAUNCHER = os.path.join(world.build_dir(), "bin", "Launcher.exe")
TEMPLATE_TEXTS = ("Title", "Jugar", "Inicializando")

# The dialog template in dialog units: client size and each control's (x, y, cx, cy).
CLIENT_DLU = (426, 230)
CONTROL_DLU = {IDOK: (366, 201, 52, 22), IDC_STATUS: (7, 188, 411, 14), IDC_PROGRESS: (7, 201, 358, 22)}
BROWSER_DLU = (7, 7, 411, 176)


class GameInstallation(Installation):
    """An installation as the game's installer leaves it: Launcher.exe inside, and the game
    unless `with_game` is false. The launcher is started from here, so the game is looked for
    beside it and in the current directory, both this folder."""

    def __init__(self, with_game=True, name="install"):
        super().__init__(name)
        shutil.copy2(LAUNCHER, self.path("Launcher.exe"))
        if with_game:
            shutil.copy2(GAME, self.path("Varnobee.exe"))

    def start(self):
        return start_launcher(self.path("Launcher.exe"), self.dir)

    def game_starts(self):
        return winprobe.game_starts(self.dir)


def news_server(name="news"):
    """nginx on the news host, serving the page the browser asks for."""
    root = os.path.join(WORK, name + "-www")
    os.makedirs(os.path.join(root, "launcher"), exist_ok=True)
    with open(os.path.join(root, "launcher", "index.html"), "w") as f:
        f.write("<html><body><h1>Varnobee</h1><p>News</p></body></html>\n")
    return world.Nginx(WORK, root=root, listen=(NEWS_HOST + ":80",), name=name)


def desktop_icons(title):
    """The icons the desktop's title bar and task bar draw for the window called `title`: the
    X window's _NET_WM_ICON, which Wine fills from the icons the program set on its window
    (Wine answers WM_GETICON from another process with no icon, so this is read instead).
    A list of (width, height, [0xAARRGGBB, ...]), alpha folded to 0 (hidden) or 0xFF."""
    def xprop(*args):
        return subprocess.run(["xprop", *args], capture_output=True, text=True, timeout=30, check=True).stdout

    for wid in xprop("-root", "_NET_CLIENT_LIST").split("#", 1)[-1].replace(",", " ").split():
        if xprop("-id", wid, "_NET_WM_NAME").strip().endswith(f'= "{title}"'):
            values = [int(v) for v in xprop("-notype", "-id", wid, "32c", "_NET_WM_ICON")
                      .split("=", 1)[-1].replace(",", " ").split() if v.isdigit()]
            icons = []
            while len(values) >= 2:
                width, height = values[0], values[1]
                pixels = values[2:2 + width * height]
                icons.append((width, height, [0 if p >> 24 == 0 else 0xFF000000 | (p & 0xFFFFFF) for p in pixels]))
                values = values[2 + width * height:]
            return icons
    return []


def wait_request(server, needle, timeout=WAIT):
    """The first access-log line of `server` holding `needle`; None after the time-out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = [line for line in server.requests() if needle in line]
        if found:
            return found[0]
        time.sleep(0.25)
    return None


def wait_game_starts(install, count, timeout=WAIT):
    """The game's start records once there are `count` of them (the launcher may end before
    the game it started has written its mark); whatever there is after the time-out."""
    deadline = time.monotonic() + timeout
    while len(install.game_starts()) < count and time.monotonic() < deadline:
        time.sleep(0.25)
    return install.game_starts()


def _muldiv(value, numerator, denominator):
    return (value * numerator + denominator // 2) // denominator


def _observed(window):
    """Client size and each control's rectangle relative to the client area, in pixels."""
    client = window["client_rect"]
    rects = {"client": (client[2] - client[0], client[3] - client[1])}
    for control_id in CONTROL_DLU:
        r = winprobe.control(window, control_id)["rect"]
        rects[control_id] = (r[0] - client[0], r[1] - client[1], r[2] - r[0], r[3] - r[1])
    host = next((c for c in window["controls"] if c["class"] == "AtlAxWin100"), None)
    if host is not None:
        r = host["rect"]
        rects["browser"] = (r[0] - client[0], r[1] - client[1], r[2] - r[0], r[3] - r[1])
    return rects


def check_template_geometry(window):
    """The dialog manager turns dialog units into pixels with the font's base units (x in
    quarters, y in eighths, rounded). Some pair of base units must give exactly the client
    size and every control's rectangle that the window shows."""
    observed = _observed(window)
    for bx in range(4, 40):
        for by in range(8, 64):
            want = {"client": (_muldiv(CLIENT_DLU[0], bx, 4), _muldiv(CLIENT_DLU[1], by, 8))}
            for key, (x, y, cx, cy) in list(CONTROL_DLU.items()) + [("browser", BROWSER_DLU)]:
                want[key] = (_muldiv(x, bx, 4), _muldiv(y, by, 8), _muldiv(cx, bx, 4), _muldiv(cy, by, 8))
            if all(want[key] == value for key, value in observed.items()):
                return bx, by
    raise AssertionError(f"no font base units map the template onto the window: {observed}")
