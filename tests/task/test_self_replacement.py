#!/usr/bin/env python3
"""The launcher replaces itself across processes, with real programs served by nginx.

The server offers "Launcher.exe" with a new tag: the built launcher with other trailing
bytes, so each copy can be told apart. The first process is started from a folder outside
the installation that also holds a decoy "Launcher.exe.tmp" (another tagged launcher), so a
restart that looked for the bare name beside the running program would start the decoy.
  1. The first process fetches the new launcher first, as "Launcher.exe.tmp" in the
     installation, leaves its entry beside it (the local list still names the old one),
     starts it with "/pause" and ends with exit code 0, before any other file is fetched.
  2. The new process waits, shows the new-launcher message, then puts itself in place of
     "Launcher.exe", records itself in the local list, and runs a whole update of its own
     that does not fetch the launcher again; the decoy never ran.
  3. The next ordinary start of "Launcher.exe" deletes "Launcher.exe.tmp" and ends with 0.
"""

import os

from task_world import (NEW_LAUNCHER, TITLE, WAIT, WORK, Installation, check, close_dialog, dialog, equal,
                        launcher_bytes, start_launcher, wait_end, winprobe, world)

WWW = os.path.join(WORK, "www")


def main():
    original = launcher_bytes()
    new = launcher_bytes("served-launcher-v2")
    decoy = launcher_bytes("decoy-beside-the-program")

    # A blank in the installation path: the restart's command line must quote the program.
    install = Installation("Quelmo Games/Varnobee")
    install.write("Launcher.exe", original)
    install.write_list([("Launcher.exe", "v1", len(original)), ("data/old.pak", "v1", 3)])
    install.write("data/old.pak", b"old")

    elsewhere = os.path.join(WORK, "elsewhere")
    os.makedirs(elsewhere)
    for name, data in (("Launcher.exe", original), ("Launcher.exe.tmp", decoy)):
        with open(os.path.join(elsewhere, name), "wb") as f:
            f.write(data)

    os.makedirs(os.path.join(WWW, "WIN", "data"))
    files = {"version_list.txt": f"data/a.pak v1 8192\nLauncher.exe v2 {len(new)}\ndata/old.pak v1 3\n".encode(),
             "Launcher.exe": new, "data/a.pak": b"a" * 8192}
    for name, data in files.items():
        with open(os.path.join(WWW, "WIN", *name.split("/")), "wb") as f:
            f.write(data)

    nginx = world.Nginx(WORK, root=WWW)
    try:
        first = start_launcher(os.path.join(elsewhere, "Launcher.exe"), elsewhere)
        equal(first.wait(WAIT), 0, "exit code of the first process")
        equal(install.read("Launcher.exe.tmp"), new, "the new launcher, fetched as Launcher.exe.tmp")
        # Recorded only once it is in place: until then the list names the old launcher, and
        # the new one's entry waits beside it.
        equal(install.local_list(), [("Launcher.exe", "v1", len(original)), ("data/old.pak", "v1", 3)],
              "local list when the new launcher starts")
        equal(install.read("Launcher.exe.tmp.list"), f"Launcher.exe v2 {len(new)}\n".encode(),
              "the new launcher's entry beside it")
        check(not install.exists("data/a.pak"), "nothing else fetched by the first process")

        box = winprobe.message_box(caption=TITLE, timeout=WAIT)
        equal(box["text"], NEW_LAUNCHER, "the new launcher's message")
        check(box["pid"] != first.pid, "the message comes from a new process")
        check(winprobe.click(TITLE, 1, msgbox=True), "OK pressed")

        window = dialog()
        equal(window["pid"], box["pid"], "the new process runs the dialog")
        wait_end()
        equal(install.read("Launcher.exe"), new, "Launcher.exe replaced by the new launcher")
        equal(install.read("data/a.pak"), b"a" * 8192, "the new process's own update")
        equal(install.local_list(), [("Launcher.exe", "v2", len(new)), ("data/old.pak", "v1", 3),
                                     ("data/a.pak", "v1", 8192)], "local list after the second update")
        check(not install.exists("Launcher.exe.tmp.list"), "the new launcher's entry, once recorded, is gone")
        with open(os.path.join(elsewhere, "Launcher.exe.tmp"), "rb") as f:
            equal(f.read(), decoy, "the decoy beside the first program is untouched")
        # Without the file of digest paths beside the list, which this tree lacks.
        requests = [t for t in (line.split('"')[1].split(" ")[1] for line in nginx.requests())
                    if not t.endswith("/version_list.txt.paths")]
        equal(sorted(requests), sorted(["http://127.0.0.1/WIN//version_list.txt"] * 2 +
                                       ["http://127.0.0.1/WIN/Launcher.exe", "http://127.0.0.1/WIN/data/a.pak"]),
              "requests of both processes (the launcher fetched once)")
        winprobe.close(TITLE, msgbox=False)
        winprobe.wait_gone(title=TITLE, timeout=WAIT)

        third = start_launcher(install.path("Launcher.exe"), install.dir)
        dialog()
        check(not install.exists("Launcher.exe.tmp"), "the next start deleted Launcher.exe.tmp")
        wait_end()
        equal(close_dialog(third), 0, "exit code of the next start")
    finally:
        nginx.stop()


if __name__ == "__main__":
    main()
    print("ok")
