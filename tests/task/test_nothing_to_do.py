#!/usr/bin/env python3
"""Runs with nothing to download go straight to the end, served by nginx; small files are
still something to download.

  - every tag equal and every file present (the server's list in another order, with CR LF
    line ends): "End", Play enabled, the bar full; only the version list is fetched, the
    local list is not rewritten (same bytes, same file, same time stamp);
  - every planned file smaller than 1024 bytes: the plan's total is 0 KiB, yet each file is
    fetched and recorded, and the same end follows;
  - the side files a cut self-replacement leaves are removed by an ordinary start.
"""

import os

from task_world import (SOURCE_LAUNCHER, WORK, Installation, close_dialog, dialog, equal, run_scenarios,
                        start_launcher, wait_end, world)

WWW = os.path.join(WORK, "www")


def serve(files):
    for name, data in files.items():
        path = os.path.join(WWW, "WIN", *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def fingerprint(path):
    st = os.stat(path)
    with open(path, "rb") as f:
        return f.read(), st.st_ino, st.st_mtime_ns


def run(install, nginx, fetched=()):
    program = install.path("Launcher.exe")
    with open(SOURCE_LAUNCHER, "rb") as src, open(program, "wb") as dst:
        dst.write(src.read())
    before = fingerprint(install.path("version_list.txt"))
    seen = len(nginx.requests())
    started = start_launcher(program, WORK)
    dialog()
    wait_end()
    equal(close_dialog(started), 0, "exit code")
    requests = [line.split('"')[1] for line in nginx.requests()[seen:]]
    equal(requests, ["GET http://127.0.0.1/WIN//version_list.txt HTTP/1.0"] +
          [f"GET http://127.0.0.1/WIN/{name} HTTP/1.0" for name in fetched], "requests")
    if not fetched:
        equal(fingerprint(install.path("version_list.txt")), before, "local list (bytes, file, time)")


def all_up_to_date(nginx):
    install = Installation()
    install.write("a.pak", b"a" * 5000)
    install.write("dir/b.pak", b"b" * 3000)
    install.write_list([("a.pak", "v1", 5000), ("dir/b.pak", "v2", 3000)])
    serve({"version_list.txt": b"dir/b.pak v2 3000\r\na.pak v1 9999\r\n", "a.pak": b"A" * 9999,
           "dir/b.pak": b"B" * 3000})
    run(install, nginx)
    equal(install.read("a.pak"), b"a" * 5000, "a.pak untouched")


def only_small_files(nginx):
    install = Installation()
    install.write_list([("other.pak", "v1", 10)])
    serve({"version_list.txt": b"small1.txt v1 1000\nsmall2.txt v1 1023\n", "small1.txt": b"1" * 1000,
           "small2.txt": b"2" * 1023})
    run(install, nginx, fetched=("small1.txt", "small2.txt"))
    equal(install.read("small1.txt"), b"1" * 1000, "small1.txt")
    equal(install.read("small2.txt"), b"2" * 1023, "small2.txt")
    equal(install.local_list(), [("other.pak", "v1", 10), ("small1.txt", "v1", 1000), ("small2.txt", "v1", 1023)],
          "local list")


def stale_side_files_cleared(nginx):
    """What a self-replacement cut short leaves (the new launcher's entry, its copy beside
    Launcher.exe, the downloaded launcher) goes with an ordinary start that has nothing to do."""
    install = Installation()
    install.write("a.pak", b"a" * 5000)
    install.write_list([("a.pak", "v1", 5000)])
    leftovers = {"Launcher.exe.tmp.list": b"Launcher.exe v9 123\n", "Launcher.exe.new": b"MZ cut copy",
                 "Launcher.exe.tmp": b"MZ stale download"}
    for name, data in leftovers.items():
        install.write(name, data)
    serve({"version_list.txt": b"a.pak v1 5000\n", "a.pak": b"a" * 5000})
    run(install, nginx)
    for name in leftovers:
        equal(install.exists(name), False, f"{name} removed by an ordinary start")
    equal(install.local_list(), [("a.pak", "v1", 5000)], "the stale entry was not recorded")


if __name__ == "__main__":
    server = world.Nginx(WORK, root=WWW)
    try:
        run_scenarios([
            ("all up to date", lambda: all_up_to_date(server)),
            ("only files under 1024 bytes", lambda: only_small_files(server)),
            ("stale side files of a replacement cleared", lambda: stale_side_files_cleared(server)),
        ])
    finally:
        server.stop()
