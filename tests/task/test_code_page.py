#!/usr/bin/env python3
"""Accented names on a Traditional Chinese system: Windows programs of this world run under
code page 950, where the bytes 0xE1..0xFA that the decoding table gives start two-byte
characters. The launcher must still install each decoded byte as the Latin-1 letter it
stands for, the letter the status line shows.

Wine takes the code page from the Unix locale, so the world gets a zh_TW.UTF-8 locale of
its own (built with localedef into the scratch folder; LOCPATH points there), and the test
first asks a Windows program which code page it really got. For each case:
  - the files lie on disk under the letters (Wine stores names in UTF-8: "café.pak",
    "dirá/x.pak"), with the served bytes, and no other names were created;
  - the local list keeps the names as listed, with their tokens;
  - an installation that the same launcher made under code page 1252 is current under 950:
    nothing is fetched again;
  - an installation under a folder with Chinese characters ("遊戲資料", InstallPath set to it,
    the launcher started from it): the update, the self-replacement (the new launcher is
    recorded, so the next start fetches nothing) and Play, which starts the game there.
"""

import os
import subprocess
import time

from task_world import (launcher_bytes, IDOK, TITLE, VERSION_LIST_PATH, WAIT, WORK, Installation, check, close_dialog,
                        equal, format_list, http_script, run_scenarios, start_launcher, wait_end, win, winprobe, world)
import launcher_run  # noqa: E402  (after task_world, which puts the harness on the path)

Reply = http_script.Reply

CHINESE = "zh_TW.UTF-8"
WESTERN = "C.UTF-8"

# (listed name, version, body, path on disk)
FILES = [
    ("caf%e9.pak", "v1", b"c" * 5000, "caf\u00e9.pak"),
    ("dir%e1/x.pak", "v1", b"x" * 3000, "dir\u00e1/x.pak"),
    ("se%f1al/m%fasica%20%21.ogg", "v2", b"m" * 7000, "se\u00f1al/m\u00fasica !.ogg"),
    ("%ed%f3/plain.pak", "v1", b"p" * 2048, "\u00ed\u00f3/plain.pak"),
]
EXPECTED_FILES = {"Launcher.exe", "version_list.txt", "dir\u00e1", "se\u00f1al", "\u00ed\u00f3",
                  *(local for _, _, _, local in FILES)}


def use_locale(name):
    os.environ["LAUNCHER_WINE_LOCALE"] = name


def build_chinese_locale():
    folder = os.path.join(WORK, "locales")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["localedef", "-i", "zh_TW", "-f", "UTF-8", os.path.join(folder, CHINESE)], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=120)
    os.environ["LOCPATH"] = folder


def serve(server):
    server.route(VERSION_LIST_PATH, Reply(format_list([(n, v, len(b)) for n, v, b, _ in FILES])))
    for name, _, data, _ in FILES:
        server.route("/WIN/" + name, Reply(data))


def run_update(install):
    """One whole run of the launcher to "End"; answers the paths the server was asked for."""
    with http_script.ScriptedServer() as server:
        serve(server)
        started = start_launcher(install.path("Launcher.exe"), WORK)
        wait_end()
        equal(close_dialog(started), 0, "exit code after the close box")
        return server.paths()


def installed():
    install = Installation()
    install.write("Launcher.exe", launcher_bytes())
    return install


def check_installed(install):
    equal(install.files(), EXPECTED_FILES, "names in the installation")
    for _, _, data, local in FILES:
        equal(install.read(local), data, f"content of {local}")
    equal(install.local_list(), [(n, v, len(b)) for n, v, b, _ in FILES], "local list, names as listed")


def code_page_950():
    use_locale(CHINESE)
    equal(winprobe.code_pages()["acp"], 950, "ANSI code page of this world's programs")


def fresh_installation():
    use_locale(CHINESE)
    install = installed()
    paths = run_update(install)
    equal(paths, [VERSION_LIST_PATH] + ["/WIN/" + n for n, _, _, _ in FILES], "requests")
    check_installed(install)


def western_installation_stays_current():
    use_locale(WESTERN)
    equal(winprobe.code_pages()["acp"], 1252, "ANSI code page of the first run")
    install = installed()
    run_update(install)
    check_installed(install)
    use_locale(CHINESE)
    equal(run_update(install), [VERSION_LIST_PATH], "nothing fetched again under code page 950")
    check_installed(install)


GAME_PROGRAM = os.path.join(world.build_dir(), "bin", "Varnobee.exe")


def chinese_installation_folder():
    use_locale(CHINESE)
    install = Installation("\u904a\u6232\u8cc7\u6599")
    old, new = launcher_bytes("cp950-v1"), launcher_bytes("cp950-v2")
    with open(GAME_PROGRAM, "rb") as f:
        game = f.read()
    install.write("Launcher.exe", old)
    install.write("Varnobee.exe", game)
    install.write_list([("Launcher.exe", "v1", len(old)), ("Varnobee.exe", "v1", len(game))])
    served = [("Launcher.exe", "v2", len(new)), ("Varnobee.exe", "v1", len(game))] + \
        [(n, v, len(b)) for n, v, b, _ in FILES]
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(format_list(served)))
        server.route("/WIN/Launcher.exe", http_script.Reply(new))
        for name, _, data, _ in FILES:
            server.route("/WIN/" + name, http_script.Reply(data))
        result = launcher_run.run_update(install.dir, timeout=120)
        check(result.finished, f"the update ends (error {result.error!r}, {result.statuses})")
        equal(result.new_launcher_boxes, 1, "the new launcher's message")
        equal(install.read("Launcher.exe"), new, "Launcher.exe replaced by the new launcher")
        for _, _, data, local in FILES:
            equal(install.read(local), data, f"content of {local}")
        equal(sorted(install.local_list()), sorted(served), "the local list records the new launcher")
        for leftover in ("Launcher.exe.tmp.list", "Launcher.exe.new"):
            check(not install.exists(leftover), f"{leftover} cleared")
        check(winprobe.click(TITLE, IDOK), "Play pressed")
        winprobe.wait_gone(title=TITLE, timeout=WAIT)
        starts = winprobe.game_starts(install.dir)
        for _ in range(40):
            if starts:
                break
            time.sleep(0.25)
            starts = winprobe.game_starts(install.dir)
        equal(len(starts), 1, "games started by Play")
        equal(starts[0]["current_directory"].rstrip("\\"), win(install.dir), "the game's current directory")
        result.launcher.stop()
    equal(run_update(install), [VERSION_LIST_PATH], "the next start fetches nothing")


if __name__ == "__main__":
    build_chinese_locale()
    run_scenarios([
        ("programs run under code page 950", code_page_950),
        ("a fresh installation under code page 950", fresh_installation),
        ("an installation made under code page 1252, updated under 950", western_installation_stays_current),
        ("an installation under a Chinese folder: update, self-replacement and Play", chinese_installation_folder),
    ])
