#!/usr/bin/env python3
"""Runs with nothing to download go straight to the end, served by nginx; small files are
still something to download.

  - every tag equal and every file present (the server's list in another order, with CR LF
    line ends): "End", Play enabled, the bar full; only the version list is fetched, the
    local list is not rewritten (same bytes, same file, same time stamp);
  - every planned file smaller than 1024 bytes: the plan's total is 0 KiB, yet each file is
    fetched and recorded, and the same end follows;
  - the side files a cut self-replacement leaves are removed by an ordinary start;
  - a folder unchanged since its last read is taken from the folder record instead of read
    again, and every folder whose entries changed (or that a repair checks) is read.
"""

import os
import time

from task_world import (SOURCE_LAUNCHER, WORK, Installation, close_dialog, dialog, equal, format_list,
                        run_scenarios, start_launcher, wait_end, world)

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


def run(install, nginx, fetched=(), arguments=""):
    program = install.path("Launcher.exe")
    with open(SOURCE_LAUNCHER, "rb") as src, open(program, "wb") as dst:
        dst.write(src.read())
    before = fingerprint(install.path("version_list.txt"))
    seen = len(nginx.requests())
    started = start_launcher(program, WORK, arguments)
    dialog()
    wait_end()
    equal(close_dialog(started), 0, "exit code")
    # The file of digest paths, asked for beside the list at every start, is not in this tree.
    requests = [line.split('"')[1] for line in nginx.requests()[seen:] if "/version_list.txt.paths " not in line]
    # Several files are fetched at once, so they may come in any order.
    equal(requests[:1] + sorted(requests[1:]), ["GET http://127.0.0.1/WIN//version_list.txt HTTP/1.0"] +
          sorted(f"GET http://127.0.0.1/WIN/{name} HTTP/1.0" for name in fetched), "requests")
    if not fetched and not arguments:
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
    # The known entry keeps its place; the new ones follow in the order their downloads ended.
    listed = install.local_list()
    equal(listed[:1], [("other.pak", "v1", 10)], "local list: the known entry")
    equal(sorted(listed[1:]), [("small1.txt", "v1", 1000), ("small2.txt", "v1", 1023)], "local list: the new ones")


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


def recorded_folders(install):
    """The folders the record holds, with their stamps: {folder: stamp}."""
    if not install.exists("version_list.txt.folders"):
        return {}
    lines = install.read("version_list.txt.folders").decode("latin-1").split("\n")
    equal(lines[0], "folders 1", "the record's first line")
    return {line[34:]: int(line[:16], 16) for line in lines[1:] if line}


def remove_keeping_stamp(install, name):
    """Takes a file away and puts its folder's time back, as a file system that forgot to move
    it would: only a launcher that trusts the record then misses the file."""
    folder = os.path.dirname(install.path(name))
    st = os.stat(folder)
    os.remove(install.path(name))
    os.utime(folder, ns=(st.st_atime_ns, st.st_mtime_ns))


def unchanged_folders_not_read_again(nginx):
    install = Installation()
    files = {"data/a.pak": b"a" * 3000, "data/b.pak": b"b" * 3000, "maps/c.pak": b"c" * 3000}
    for name, data in files.items():
        install.write(name, data)
    listed = [(name, "v1", len(data)) for name, data in files.items()]
    # The local list also holds a file the server no longer lists, and that is gone.
    install.write_list(listed + [("data/z.pak", "v1", 3000)])
    serve({"version_list.txt": format_list(listed), **files, "data/z.pak": b"z" * 3000})
    # An installation left alone for a while: its folders' last changes are settled.
    past = time.time() - 60
    for folder in ("data", "maps"):
        os.utime(install.path(folder), (past, past))

    run(install, nginx)
    folders = recorded_folders(install)
    equal(sorted(folders), ["data", "maps"], "folders recorded by the first start")
    equal(folders["data"], os.stat(install.path("data")).st_mtime_ns // 100 + 116444736000000000,
          "data's stamp (its last-write time)")

    remove_keeping_stamp(install, "data/a.pak")
    run(install, nginx)
    equal(install.exists("data/a.pak"), False, "a.pak not seen missing: data was not read")
    equal(sorted(recorded_folders(install)), ["data", "maps"], "the record kept")

    # A deletion moves the folder's time: that folder is read and the file fetched again; the
    # folder, changed just now, is not recorded until its change has settled.
    os.remove(install.path("maps/c.pak"))
    run(install, nginx, fetched=("maps/c.pak",))
    equal(install.read("maps/c.pak"), files["maps/c.pak"], "c.pak fetched again")
    equal(sorted(recorded_folders(install)), ["data"], "maps, changed just now, not recorded")

    # Another name asked in an unchanged folder: the record does not vouch for it.
    listed.append(("data/z.pak", "v1", 3000))
    serve({"version_list.txt": format_list(listed)})
    run(install, nginx, fetched=("data/a.pak", "data/z.pak"))

    # A record that does not read exactly as written vouches for nothing; a repair reads every
    # folder whatever the record says.
    for how, arguments in (("damaged record", ""), ("repair", "/repair")):
        for folder in ("data", "maps"):
            os.utime(install.path(folder), (past, past))
        run(install, nginx)
        equal(sorted(recorded_folders(install)), ["data", "maps"], f"{how}: both recorded")
        remove_keeping_stamp(install, "data/b.pak")
        if how == "damaged record":
            lines = install.read("version_list.txt.folders").split(b"\n")
            lines = [b"g" + line[1:] if line.endswith(b" data") else line for line in lines]
            install.write("version_list.txt.folders", b"\n".join(lines))
        run(install, nginx, fetched=("data/b.pak",), arguments=arguments)
        equal(install.read("data/b.pak"), files["data/b.pak"], f"{how}: b.pak fetched again")


if __name__ == "__main__":
    server = world.Nginx(WORK, root=WWW)
    try:
        run_scenarios([
            ("all up to date", lambda: all_up_to_date(server)),
            ("only files under 1024 bytes", lambda: only_small_files(server)),
            ("stale side files of a replacement cleared", lambda: stale_side_files_cleared(server)),
            ("unchanged folders not read again", lambda: unchanged_folders_not_read_again(server)),
        ])
    finally:
        server.stop()
