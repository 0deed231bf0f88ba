#!/usr/bin/env python3
"""The launcher on a system whose WebBrowser control cannot be created (its library is
switched off for this world): the window comes up without the browser area and says
nothing about it, the update runs to its end, Play works, and the news host is never asked.
"""

import os
import subprocess

from ui_world import (IDOK, TITLE, VERSION_LIST_PATH, WAIT, GameInstallation, boxes, check,
                      check_template_geometry, equal, http_script, news_server, wait_end, wait_game_starts, winprobe, world)


def switch_off_browser():
    subprocess.run([world.WINE64, "reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "ieframe", "/t", "REG_SZ",
                    "/d", "", "/f"], env=world.wine_environment(os.environ["WINEPREFIX"]), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=120)


def main():
    switch_off_browser()
    news = news_server()
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(b"a.pak v1 2048\n"))
        server.route("/WIN/a.pak", http_script.Reply(b"a" * 2048))
        install = GameInstallation()
        started = install.start()
        try:
            window = wait_end()
            classes = sorted(c["class"] for c in window["controls"])
            equal(classes, ["Button", "Static", "msctls_progress32"], "controls without the browser")
            check_template_geometry(window)
            equal(boxes(TITLE) + boxes("Error"), [], "message boxes")
            others = [w for w in winprobe.list_windows() if w["hwnd"] != window["hwnd"]]
            equal([(w["title"], w["class"]) for w in others], [], "other visible windows")
            check(winprobe.click(TITLE, IDOK), "Play can be pressed")
            equal(started.wait(WAIT), 0, "exit code after Play")
            equal(len(wait_game_starts(install, 1)), 1, "games started")
            equal(install.read("a.pak"), b"a" * 2048, "the downloaded file")
            equal(news.requests(), [], "requests to the news host")
        finally:
            started.stop()
            news.stop()


if __name__ == "__main__":
    main()
