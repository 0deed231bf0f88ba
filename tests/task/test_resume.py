#!/usr/bin/env python3
"""A large file whose download is cut off is continued by the next run, when it may be.

Every scenario first runs an update that loses its connection in the middle of big.bin
(2 MiB + 3 bytes; the scripted server resets the connection after PART bytes): the error box
comes, and beside the absent target the part file holds exactly the PART bytes received and
its record names the listed tag and size. Then a second run:
  - resumed: nginx serves the same file: its log shows one answer 206 of exactly the rest,
    and the file ends byte for byte equal;
  - the server answers the range request with 200 and the whole file (the scripted server
    ignores Range): the request did ask for "bytes=PART-", and the file ends equal;
  - the tag changed (same size): nginx answers 200 with the whole file, so no range was asked;
  - the size changed (same tag): the same.
After every second run the part and its record are gone and the local list names the file
with the served tag and size. A small file cut off the same way keeps no part at all, neither
beside it nor in the part folder.
"""

import os

from task_world import (launcher_bytes, ERROR_CAPTION, VERSION_LIST_PATH, WAIT, WORK, Installation, check,
                        close_dialog,
                        equal, error_box, http_script, run_scenarios, start_launcher, wait_end, winprobe,
                        world)

Reply = http_script.Reply
WWW = os.path.join(WORK, "www")
SIZE = 2 * 1024 * 1024 + 3
PART = 1024 * 1024 + 12345
BODY = bytes((k * 7 + k // 4096) % 251 for k in range(SIZE))
OTHER = bytes((k * 11 + 5) % 241 for k in range(SIZE + 1))
SMALL = bytes(range(256)) * 200


def fresh_install():
    install = Installation()
    install.write("Launcher.exe", launcher_bytes())
    return install


def cut_off(install, name, body, listed_size):
    """A first run that loses the connection PART bytes into `name`."""
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(f"{name} v1 {listed_size}\n".encode()))
        server.route("/WIN/" + name, Reply(body, end=(PART if len(body) > PART else len(body) // 2,
                                                      http_script.RESET)))
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        error_box(timeout=WAIT)
        check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
        equal(started.wait(WAIT), 0, "exit code after the lost connection")
    check(not install.exists(name), f"{name} is not in place")
    equal(install.local_list(), None, "nothing listed")


def first_run_keeps_the_part():
    install = fresh_install()
    cut_off(install, "big.bin", BODY, SIZE)
    equal(install.read("big.bin.part"), BODY[:PART], "the part holds the bytes received")
    equal(install.read("big.bin.ptag"), f"v1 {SIZE}\n".encode(), "the part's record")
    return install


def finish_with_nginx(install, version, body, expected_status, expected_bytes):
    serve = os.path.join(WWW, "WIN")
    os.makedirs(serve, exist_ok=True)
    with open(os.path.join(serve, "big.bin"), "wb") as f:
        f.write(body)
    with open(os.path.join(serve, "version_list.txt"), "w") as f:
        f.write(f"big.bin {version} {len(body)}\n")
    nginx = world.Nginx(WORK, root=WWW, name=f"nginx-{version}-{len(body)}")
    try:
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        equal(close_dialog(started), 0, "exit code of the second run")
        answers = [line.split('"')[2].split()[:2] for line in nginx.requests() if "/WIN/big.bin" in line]
    finally:
        nginx.stop()
    equal(answers, [[expected_status, str(expected_bytes)]], "nginx's answers for big.bin (status, bytes)")
    check_finished(install, version, body)


def check_finished(install, version, body):
    equal(install.read("big.bin"), body, "big.bin")
    check(not install.exists("big.bin.part"), "the part is gone")
    check(not install.exists("big.bin.ptag"), "the record is gone")
    equal(install.local_list(), [("big.bin", version, len(body))], "local list")


def resumed():
    install = first_run_keeps_the_part()
    finish_with_nginx(install, "v1", BODY, "206", SIZE - PART)


def whole_answer_to_a_range():
    install = first_run_keeps_the_part()
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(f"big.bin v1 {SIZE}\n".encode()))
        server.route("/WIN/big.bin", Reply(BODY))
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        equal(close_dialog(started), 0, "exit code of the second run")
        asked = [text for path, text in server.requests if path == "/WIN/big.bin"]
    equal(len(asked), 1, "requests for big.bin")
    check(f"\r\nRange: bytes={PART}-\r\n" in asked[0], f"the request asks for the rest: {asked[0]!r}")
    check_finished(install, "v1", BODY)


def tag_changed():
    install = first_run_keeps_the_part()
    finish_with_nginx(install, "v2", BODY, "200", SIZE)


def size_changed():
    install = first_run_keeps_the_part()
    finish_with_nginx(install, "v1", OTHER, "200", SIZE + 1)


def small_file_keeps_no_part():
    install = fresh_install()
    cut_off(install, "small.bin", SMALL, len(SMALL))
    equal(sorted(n for n in install.files() if n.startswith("small")), [], "side files of small.bin")
    equal(install.staged_parts(), [], "parts in the part folder")


if __name__ == "__main__":
    run_scenarios([
        ("resumed with a range", resumed),
        ("200 to a range request starts from 0", whole_answer_to_a_range),
        ("a changed tag starts from 0", tag_changed),
        ("a changed size starts from 0", size_changed),
        ("a small file keeps no part", small_file_keeps_no_part),
    ])
