#!/usr/bin/env python3
"""Play, at the end of a whole update.

  - with the game in the installation: a look at the window in the middle of a download
    (kept as mid-update.png in the work folder, for a person to read the Chinese texts),
    then the end state; Play closes the window and starts "Varnobee.exe" once, from the
    installation folder, and the launcher ends with exit code 0;
  - without the game: Play closes the window all the same, with no message, exit code 0.
"""

import os

from ui_world import (DOWNLOADING, IDOK, TITLE, VERSION_LIST_PATH, WAIT, WORK, GameInstallation, boxes, check, settle,
                      equal, http_script, run_scenarios, wait_end, wait_game_starts, wait_progress, wait_status, win, winprobe)

Reply = http_script.Reply
FILES = {"data/one.pak": b"1" * 6000, "data/two.pak": bytes(range(256)) * 1200}
LISTING = b"".join(f"{name} v7 {len(body)}\n".encode() for name, body in FILES.items())
HOLD = 100000
# (5 KiB done + 97 KiB received) of 305 KiB, as the bar shows it while the server holds back.
PAUSED_AT_PERCENT = (6000 // 1024 + HOLD // 1024) * 100 // (6000 // 1024 + len(FILES["data/two.pak"]) // 1024)


def play(with_game):
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(LISTING))
        server.route("/WIN/data/one.pak", Reply(FILES["data/one.pak"]))
        server.route("/WIN/data/two.pak", Reply(FILES["data/two.pak"], pauses=[HOLD] if with_game else []))
        install = GameInstallation(with_game=with_game)
        started = install.start()
        try:
            if with_game:
                server.wait_paused("/WIN/data/two.pak", HOLD)
                wait_status(DOWNLOADING + "data/two.pak")
                wait_progress(PAUSED_AT_PERCENT)
                winprobe.screenshot(os.path.join(WORK, "mid-update.png"))
                server.resume("/WIN/data/two.pak")
            wait_end()
            equal(install.game_starts(), [], "games started before Play")
            check(winprobe.click(TITLE, IDOK), "the enabled Play can be pressed")
            winprobe.wait_gone(title=TITLE, timeout=WAIT)
            equal(started.wait(WAIT), 0, "exit code after Play")
            equal(boxes(TITLE) + boxes("Error"), [], "message boxes")
            for name, body in FILES.items():
                equal(install.read(name), body, name)
            if with_game:
                starts = wait_game_starts(install, 1)
                equal(len(starts), 1, "games started by Play")
                equal(starts[0]["command_line"], "Varnobee.exe", "the game's command line")
                equal(starts[0]["current_directory"].rstrip("\\").lower(), win(install.dir).lower(),
                      "the game's current directory")
            else:
                settle()
                check(not install.exists("game-started.txt"), "no game ran")
        finally:
            started.stop()


def main():
    run_scenarios([("Play starts the installed game", lambda: play(True)),
                   ("Play without a game only closes the window", lambda: play(False))])


if __name__ == "__main__":
    main()
