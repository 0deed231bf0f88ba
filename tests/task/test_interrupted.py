#!/usr/bin/env python3
"""An update cut off by ending the process in the middle of a file, then started again.

The local list already names "three.pak" with the server's tag, but the file is missing, so
it is planned for that reason only. While it downloads, once the local list has caught up
with the other files, which finish beside it (within its write interval), the process is ended
from outside (TerminateProcess, as a crash or the task manager would). Then:
  - the local list holds exactly the files finished, with their new tags;
  - the file that was being written is not in place, so the next run, which would skip a
    present file whose tag already matches, fetches it again;
  - the second run completes the update and fetches only what was still missing.
"""

import os
import subprocess
import time

from task_world import (SOURCE_LAUNCHER, VERSION_LIST_PATH, WAIT, WORK, Installation, check, close_dialog,
                        dialog, equal, http_script, start_launcher, wait_end, winprobe, world)

Reply = http_script.Reply
FILES = {"one.pak": b"1" * 5000, "two.pak": b"2" * 7000, "three.pak": b"3" * 300000, "four.pak": b"4" * 4096}
HOLD = 100000


def terminate(pid):
    subprocess.run([world.WINE64, "taskkill", "/f", "/pid", str(pid)], env=world.wine_environment(os.environ["WINEPREFIX"]),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, timeout=120, check=True)


def wait_listed(install, names, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if [n for n, v, _ in install.local_list() or [] if v == "v2"] == names:
            return
        time.sleep(0.1)


def main():
    install = Installation()
    program = install.path("Launcher.exe")
    with open(SOURCE_LAUNCHER, "rb") as src, open(program, "wb") as dst:
        dst.write(src.read())
    install.write("one.pak", b"old one")
    install.write("two.pak", b"old two")
    install.write_list([("one.pak", "v1", 7), ("two.pak", "v1", 7), ("three.pak", "v2", 300000)])
    listing = "".join(f"{n} v2 {len(d)}\n" for n, d in FILES.items()).encode()

    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(listing))
        for name, data in FILES.items():
            server.route("/WIN/" + name, Reply(data, pauses=[HOLD] if name == "three.pak" else []))
        started = start_launcher(program, WORK)
        dialog()
        server.wait_paused("/WIN/three.pak", HOLD, timeout=WAIT)
        # Finished files reach the list within its write interval, also while a download runs.
        wait_listed(install, ["one.pak", "two.pak", "three.pak", "four.pak"])
        terminate(started.pid)
        started.wait(WAIT)
        winprobe.wait_gone(title="Varnobee\u66f4\u65b0", timeout=WAIT)
        server.resume("/WIN/three.pak")

        equal(install.local_list(), [("one.pak", "v2", 5000), ("two.pak", "v2", 7000), ("three.pak", "v2", 300000),
                                     ("four.pak", "v2", 4096)], "local list after the interruption")
        check(not install.exists("three.pak"), "the file being written is not in place")

        server.route("/WIN/three.pak", Reply(FILES["three.pak"]))
        seen = len(server.paths())
        again = start_launcher(program, WORK)
        wait_end()
        equal(server.paths()[seen:], [VERSION_LIST_PATH, "/WIN/three.pak"],
              "the second run fetches what was missing")
        equal(close_dialog(again), 0, "exit code of the second run")

    for name, data in FILES.items():
        equal(install.read(name), data, f"content of {name}")
    equal(install.local_list(), [("one.pak", "v2", 5000), ("two.pak", "v2", 7000), ("three.pak", "v2", 300000),
                                 ("four.pak", "v2", 4096)], "local list after the second run")


if __name__ == "__main__":
    main()
    print("ok")
