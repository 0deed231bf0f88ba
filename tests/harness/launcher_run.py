"""Runs the real Launcher.exe through an update from outside, as a player would: answers the
new-launcher message box, watches the status line and the progress bar, and reports how the
update ended. Shared by the publishing tests and the demo; WINEPREFIX and DISPLAY must be set.
"""

import os
import time

import game_registry
import winprobe
import world
from launcher_texts import END, ERROR_CAPTION, IDC_PROGRESS, IDC_STATUS, IDOK, NEW_LAUNCHER, TITLE  # noqa: F401


def set_registry(install_dir, language="en-US"):
    """The two values the game's installer writes."""
    game_registry.set_install_path(world.to_windows_path(install_dir))
    game_registry.set_value("Lenguaje", language)


class UpdateResult:
    def __init__(self):
        self.finished = False         # the status line shows the end and Play is enabled
        self.error = None             # the text of an "Error" box, when one came
        self.new_launcher_boxes = 0   # new-launcher boxes answered (one per self-replacement)
        self.statuses = []            # every distinct status text seen, in order
        self.seconds = 0.0            # from the start to the end (or the time-out)
        self.first_exit_code = None   # exit code of the process started first
        self.launcher = None          # the winprobe.Started of that process


def run_update(install_dir, timeout=180.0, on_dialog=None, box_pause=0.0, arguments=""):
    """Starts Launcher.exe of `install_dir` and drives it until the update has ended (Play
    enabled, the status at its end text), an error box came, or `timeout` passed.
    `on_dialog(window)` sees the launcher window at each look; `arguments` follow the program
    on its command line ("/repair")."""
    result = UpdateResult()
    start = time.monotonic()
    exe = world.to_windows_path(os.path.join(install_dir, "Launcher.exe"))
    command = f'"{exe}"' + (" " + arguments if arguments else "")
    result.launcher = winprobe.start(command, cwd=world.to_windows_path(install_dir))
    deadline = start + world.patient(timeout)
    while time.monotonic() < deadline:
        for window in winprobe.list_windows():
            box = window.get("msgbox")
            if box:
                if box.get("caption") == ERROR_CAPTION:
                    result.error = box.get("text")
                elif box.get("text") == NEW_LAUNCHER:
                    result.new_launcher_boxes += 1
                    time.sleep(box_pause)
                else:
                    continue
                button = box["buttons"][0]["id"]
                winprobe.click(window["title"], button, msgbox=True, timeout=5)
                if result.error is not None:
                    result.seconds = time.monotonic() - start
                    return result
                continue
            if window.get("title") != TITLE:
                continue
            status = winprobe.control(window, IDC_STATUS)
            play = winprobe.control(window, IDOK)
            if status and (not result.statuses or result.statuses[-1] != status["text"]):
                result.statuses.append(status["text"])
            if on_dialog:
                on_dialog(window)
            if status and play and play["enabled"] and status["text"] == END:
                result.finished = True
                result.seconds = time.monotonic() - start
                return result
        time.sleep(0.1)
    result.seconds = time.monotonic() - start
    return result


def press_play(install_dir, result, timeout=30.0):
    """Presses Play and waits for the game's mark ("game-started.txt", written by the stand-in
    game of the test tree) and for the launcher window to close; then takes the exit code of
    the process started first into `result`. True when the game started."""
    if not winprobe.click(TITLE, IDOK, msgbox=False, timeout=10):
        return False
    mark = os.path.join(install_dir, "game-started.txt")
    deadline = time.monotonic() + world.patient(timeout)
    while time.monotonic() < deadline and not os.path.exists(mark):
        time.sleep(0.1)
    winprobe.wait_gone(TITLE, msgbox=False, timeout=timeout)
    try:
        result.first_exit_code = result.launcher.wait(timeout)
    finally:
        result.launcher.stop()
    return os.path.exists(mark)
