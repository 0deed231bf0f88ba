#!/usr/bin/env python3
"""How an update ends when something fails: one error box, then the process ends with 0.

A table of cases, each a fresh installation and a fresh run of the launcher against the
scripted server (or no server at all). For every case:
  - the box is captioned "Error", shows its icon and one OK button, and holds the case's text
    (the generic download-error text carries the job's number, e.g. 10054 after a reset;
    a launcher variant built for a server name that resolves nowhere shows "server unavailable");
  - while the box is open the dialog's timer goes on ticking, and still only one box shows;
    the status line names the file the update stopped at, even when it followed the one
    before too fast for its name to have been shown yet;
  - after OK the process ends with exit code 0;
  - what the case leaves on disk: no local list after a failed version-list download, the
    files finished before the failure recorded, nothing created for a refused list.
"""

import os
import re

from task_world import (CONNECTION_ERROR, DOWNLOAD_ERROR, DOWNLOADING, ERROR_CAPTION, INSTALL_ERROR,
                        INVALID_RESPONSE, SERVER_UNAVAILABLE, SOURCE_LAUNCHER, VERSION_LIST_PATH, WAIT, WORK,
                        Installation, boxes, check, controls, dialog, equal, error_box, http_script, run_scenarios, set_install_path, settle, start_launcher,
                        win, winprobe, world)

Reply = http_script.Reply


def job_code(name):
    """A result code of the download job, as its header declares it."""
    with open(os.path.join(world.SOURCE_DIR, "net", "download_result.h")) as f:
        return int(re.search(rf"\b{name}\s*=\s*(\d+)", f.read()).group(1))


def listing(*entries):
    return Reply("".join(f"{n} {v} {s}\n" for n, v, s in entries).encode("ascii"))


def run_case(routes, text, before=None, serve=True, source=SOURCE_LAUNCHER, status=None):
    """Starts the installed launcher, expects the error box with `text` (and the status line
    `status` under it, when given), presses OK; answers the installation and the paths the
    server was asked for."""
    install = Installation()
    program = install.path("Launcher.exe")
    with open(source, "rb") as src, open(program, "wb") as dst:
        dst.write(src.read())
    if before:
        before(install)
    server = http_script.ScriptedServer() if serve else None
    try:
        for path, reply in routes.items():
            server.route(path, reply)
        started = start_launcher(program, WORK)
        box = error_box()
        check(box["text"] in (text if isinstance(text, list) else [text]), f"error text {box['text']!r}, expected {text!r}")
        equal(box["pid"], started.pid, "the box belongs to the launcher")
        settle()
        equal(len(boxes(ERROR_CAPTION)), 1, "error boxes while the timer goes on")
        line, _, _ = controls(dialog(timeout=5))
        if status is not None:
            equal(line["text"], status, "the status line under the error box")
        check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
        equal(started.wait(WAIT), 0, "exit code after the error box")
        return install, (server.paths() if server else [])
    finally:
        if server:
            server.stop()


def refused_connection():
    install, _ = run_case({}, CONNECTION_ERROR, serve=False)
    equal(install.local_list(), None, "no local list after a failed version-list download")


def name_resolving_nowhere():
    # The launcher variant whose update server is "update.invalid" (tests/task/CMakeLists.txt).
    variant = os.path.join(world.build_dir(), "bin", "LauncherUnresolvable.exe")
    install, paths = run_case({VERSION_LIST_PATH: listing(("a.pak", "v1", 4096))}, SERVER_UNAVAILABLE,
                              source=variant)
    equal(paths, [], "nothing asked of the server on 127.0.0.1")
    equal(install.local_list(), None, "no local list")


def status_404():
    install, paths = run_case({VERSION_LIST_PATH: Reply(b"missing\n", status="404 Not Found")}, INVALID_RESPONSE)
    equal(paths, [VERSION_LIST_PATH], "requests")
    equal(install.local_list(), None, "no local list after a refused version list")


def reset_in_third_file():
    routes = {
        VERSION_LIST_PATH: listing(("one.pak", "v1", 4096), ("two.pak", "v1", 6000), ("three.pak", "v1", 65536)),
        "/WIN/one.pak": Reply(b"1" * 4096),
        "/WIN/two.pak": Reply(b"2" * 6000),
        "/WIN/three.pak": Reply(b"3" * 65536, end=(20000, http_script.RESET)),
    }
    install, paths = run_case(routes, DOWNLOAD_ERROR.replace("%i", "10054"), status=DOWNLOADING + "three.pak")
    # The three files run side by side: they may be asked for, and end, in any order.
    equal(paths[:1], [VERSION_LIST_PATH], "the list's request")
    equal(sorted(paths[1:]), ["/WIN/one.pak", "/WIN/three.pak", "/WIN/two.pak"], "each file's request once")
    equal(sorted(install.local_list()), [("one.pak", "v1", 4096), ("two.pak", "v1", 6000)],
          "files recorded before the reset")
    equal(install.read("two.pak"), b"2" * 6000, "second file")
    check(not install.exists("three.pak"), "the cut file is not in place")


def closed_before_length():
    routes = {
        VERSION_LIST_PATH: listing(("short.pak", "v1", 8192)),
        "/WIN/short.pak": Reply(b"s" * 8192, end=(3000, http_script.CLOSE)),
    }
    install, _ = run_case(routes, DOWNLOAD_ERROR.replace("%i", str(job_code("SF_ERROR_SHORT"))))
    equal(install.local_list(), None, "nothing recorded")
    check(not install.exists("short.pak"), "the short file is not in place")


def directory_in_the_way():
    routes = {
        VERSION_LIST_PATH: listing(("blocked.pak", "v1", 4096)),
        "/WIN/blocked.pak": Reply(b"b" * 4096),
    }
    # Whether the job fails on its temporary file beside the target or on putting the file in
    # place is the job's business; either way the box shows the generic text with its code.
    texts = [DOWNLOAD_ERROR.replace("%i", str(job_code(c))) for c in ("SF_ERROR_OPEN", "SF_ERROR_REPLACE")]
    install, _ = run_case(routes, texts, before=lambda i: os.makedirs(i.path("blocked.pak")))
    check(os.path.isdir(install.path("blocked.pak")), "the directory is left as it was")
    equal(install.local_list(), None, "nothing recorded")


def list_leaving_installation():
    routes = {VERSION_LIST_PATH: listing(("newdir/a.pak", "v1", 4096), ("../outside.pak", "v1", 4096),
                                         ("b.pak", "v1", 4096))}
    install, paths = run_case(routes, INVALID_RESPONSE)
    equal(paths, [VERSION_LIST_PATH], "nothing fetched after a refused list")
    equal(install.files(), {"Launcher.exe"}, "nothing created in the installation")
    check(not os.path.exists(os.path.join(WORK, "outside.pak")), "nothing created outside it")


def installation_folder_missing():
    elsewhere = os.path.join(WORK, "elsewhere")
    os.makedirs(elsewhere, exist_ok=True)
    program = os.path.join(elsewhere, "Launcher.exe")
    with open(SOURCE_LAUNCHER, "rb") as src, open(program, "wb") as dst:
        dst.write(src.read())
    # What an installation's clean-up would delete, in the folder the launcher was started from:
    # outside the installation it is not the launcher's.
    with open(os.path.join(elsewhere, "Launcher.exe.tmp"), "wb") as leftover:
        leftover.write(b"not the launcher's")
    set_install_path(win(os.path.join(WORK, "not-installed")))
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, listing(("a.pak", "v1", 4096)))
        started = start_launcher(program, elsewhere)
        box = error_box()
        equal(box["text"], INSTALL_ERROR, "error text")
        settle()
        equal(len(boxes(ERROR_CAPTION)), 1, "error boxes while the timer goes on")
        check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
        equal(started.wait(WAIT), 0, "exit code after the error box")
        equal(server.paths(), [], "nothing fetched without an installation folder")
    equal(sorted(os.listdir(elsewhere)), ["Launcher.exe", "Launcher.exe.tmp"],
          "nothing written or deleted in the current directory")


if __name__ == "__main__":
    run_scenarios([
        ("refused connection (3)", refused_connection),
        ("a server name resolving nowhere (2)", name_resolving_nowhere),
        ("status 404 (4)", status_404),
        ("reset in the third file (10054)", reset_in_third_file),
        ("closed before the length", closed_before_length),
        ("a directory in place of the file", directory_in_the_way),
        ("a list naming a file outside the installation", list_leaving_installation),
        ("installation folder missing", installation_folder_missing),
    ])
