#!/usr/bin/env python3
"""One launcher per installation, through the real Launcher.exe under Wine.

A first launcher is in the middle of a download (the scripted server holds the body half
way). Another window (Wine's notepad) is brought up in front of it. Then a second launcher
is started on the same installation, the registry naming the folder in another spelling each
time: other letter case, a trailing separator, forward slashes, a doubled separator, the
short 8.3 name. Each second launcher must write nothing (the leftover "Launcher.exe.tmp" that
an ordinary start deletes stays, the server sees no request of it), bring the first one's
window to the front and end with exit code 0. The first then finishes its update unharmed:
the file holds the server's bytes. Once the first has ended, a new start takes over.
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "task"))

from task_world import (DOWNLOADING, TITLE, VERSION_LIST_PATH, WAIT, Installation, check,  # noqa: E402
                        close_dialog, dialog, equal, http_script, launcher_bytes, run_scenarios,
                        set_install_path, start_launcher, wait_end, wait_status, win, winprobe, world)

BODY = bytes(range(256)) * 64  # 16 KiB


def short_name(folder):
    """The 8.3 spelling of a folder whose last two names hold blanks, from the short name
    that Wine's "dir /x" shows for each."""
    grandparent = os.path.dirname(os.path.dirname(folder))
    parts = []
    for parent, name in ((grandparent, os.path.basename(os.path.dirname(folder))),
                         (os.path.dirname(folder), os.path.basename(folder))):
        listing = subprocess.run([world.WINE64, "cmd", "/c", f"dir /x {win(parent)}"],
                                 env=world.wine_environment(os.environ["WINEPREFIX"]), stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, errors="replace", timeout=120).stdout
        shorts = [line.split()[-3] for line in listing.splitlines()
                  if line.endswith(" " + name) and "<DIR>" in line and len(line.split()) >= 6]
        parts.append(shorts[0] if shorts else name)
    return win(grandparent) + "\\" + "\\".join(parts)


def front_window():
    for window in winprobe.list_windows():
        if window.get("foreground"):
            return window
    return None


def one_writer():
    install = Installation("Quelmo Games/Varnobee Online")
    install.write("Launcher.exe", launcher_bytes())
    install.write_list([("Launcher.exe", "v1", len(launcher_bytes()))])
    canonical = win(install.dir)
    spellings = {
        "upper case": canonical.upper(),
        "trailing separator": canonical + "\\",
        "forward slashes": canonical.replace("\\", "/"),
        "doubled separator": canonical.replace("\\Varnobee Online", "\\\\Varnobee Online"),
    }
    short = short_name(install.dir)
    check(short and short.upper() != canonical.upper() and "~" in short, f"an 8.3 spelling of {canonical}: {short!r}")
    spellings["short 8.3 name"] = short

    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(
            f"Launcher.exe v1 {len(launcher_bytes())}\ndata/a.pak v1 {len(BODY)}\n".encode()))
        server.route("/WIN/data/a.pak", http_script.Reply(BODY, pauses=[4096]))
        first = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_status(DOWNLOADING + "data/a.pak")
        server.wait_paused("/WIN/data/a.pak", 4096)
        first_window = dialog()
        requests_before = server.paths()

        for what, spelling in spellings.items():
            print(f"    second launcher, {what}: {spelling}", flush=True)
            notepad = winprobe.start("notepad.exe")
            try:
                winprobe.wait_window(pid=notepad.pid, timeout=WAIT)
                in_front = front_window()
                check(in_front is not None and in_front["pid"] == notepad.pid,
                      f"{what}: notepad is in front before the second start")
                install.write("Launcher.exe.tmp", b"leftover an ordinary start deletes")
                set_install_path(spelling)
                second = start_launcher(install.path("Launcher.exe"), install.dir)
                equal(second.wait(WAIT), 0, f"{what}: exit code of the second launcher")
                equal(install.read("Launcher.exe.tmp"), b"leftover an ordinary start deletes",
                      f"{what}: the second launcher deleted nothing")
                check(not install.exists("data/a.pak"), f"{what}: nothing written in place of the file")
                equal(server.paths(), requests_before, f"{what}: the second launcher sent no request")
                titled = [w for w in winprobe.list_windows(title=TITLE) if not w.get("msgbox")]
                equal([w["pid"] for w in titled], [first.pid], f"{what}: one launcher window, the first's")
                in_front = front_window()
                check(in_front is not None and in_front["hwnd"] == first_window["hwnd"],
                      f"{what}: the first launcher's window is in front, not {in_front}")
            finally:
                notepad.stop()

        set_install_path(canonical)
        server.resume("/WIN/data/a.pak")
        wait_end()
        equal(install.read("data/a.pak"), BODY, "the first launcher's download is whole")
        equal(close_dialog(first), 0, "exit code of the first launcher")

        # The lock ends with its holder: the next start is an ordinary one and deletes the leftover.
        third = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        check(not install.exists("Launcher.exe.tmp"), "the next start works on the installation")
        equal(close_dialog(third), 0, "exit code of the next start")
        check(not install.exists("Launcher.lock"), "the lock goes with the launcher that held it")


if __name__ == "__main__":
    run_scenarios([("one writer per installation", one_writer)])
