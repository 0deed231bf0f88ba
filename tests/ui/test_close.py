#!/usr/bin/env python3
"""Closing the launcher in the middle of an update.

  - the close box (WM_CLOSE) and Alt+F4 (the system close command) during a download end
    the process at once with exit code 0; the local list keeps the file finished before,
    and names nothing of the file that was cut off;
  - a close while the error box is open hides the window; the process still ends, with
    exit code 0, when the box is closed.
"""

from ui_world import (DOWNLOADING, TITLE, VERSION_LIST_PATH, WAIT, GameInstallation, check, equal, error_box,
                      http_script, run_scenarios, wait_status, winprobe)

Reply = http_script.Reply
ONE = b"1" * 3000
TWO = b"2" * 400000
HOLD = 200000
LISTING = f"one.pak v2 {len(ONE)}\ntwo.pak v2 {len(TWO)}\n".encode()
# "At once": well inside one second of Wine's own shut-down; generous for a loaded machine.
AT_ONCE = 15.0


def close_during_download(closer):
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(LISTING))
        server.route("/WIN/one.pak", Reply(ONE))
        server.route("/WIN/two.pak", Reply(TWO, pauses=[HOLD]))
        install = GameInstallation()
        install.write_list([("one.pak", "v1", 10), ("two.pak", "v1", 10)])
        started = install.start()
        try:
            server.wait_paused("/WIN/two.pak", HOLD)
            wait_status(DOWNLOADING + "two.pak")
            closer(TITLE, msgbox=False)
            equal(started.wait(AT_ONCE), 0, "exit code after the close")
            equal(install.local_list(), [("one.pak", "v2", len(ONE)), ("two.pak", "v1", 10)], "local list")
            equal(install.read("one.pak"), ONE, "the finished file")
            equal(install.game_starts(), [], "games started")
        finally:
            started.stop()


def close_under_error_box():
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(b"gone.pak v1 4096\n"))
        server.route("/WIN/gone.pak", Reply(b"missing\n", status="404 Not Found"))
        install = GameInstallation()
        started = install.start()
        try:
            box = error_box()
            winprobe.close(TITLE, msgbox=False)
            winprobe.wait_gone(title=TITLE, msgbox=False, timeout=WAIT)
            check(started.running(), "the process waits for the error box")
            check(winprobe.click("Error", 1, msgbox=True), "the box's OK can be pressed")
            equal(started.wait(AT_ONCE), 0, f"exit code after the box {box['text']!r}")
        finally:
            started.stop()


def main():
    run_scenarios([("close box during a download", lambda: close_during_download(winprobe.close)),
                   ("Alt+F4 during a download", lambda: close_during_download(winprobe.syscommand_close)),
                   ("close while the error box is open", close_under_error_box)])


if __name__ == "__main__":
    main()
