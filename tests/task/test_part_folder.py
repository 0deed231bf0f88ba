#!/usr/bin/env python3
"""A small file's part is written in the launcher's part folder (Launcher.parts in the
installation) and moved over its target from there, with the real launcher under Wine and the
scripted server on loopback:
  - while the body is held half-way, the part folder holds one part of exactly the bytes
    received and nothing lies beside the target; at the end the file is in place, listed, and
    the folder is gone;
  - files a killed launcher left in the part folder are gone after an ordinary start;
  - a target folder on another volume (a link to tmpfs): the files arrive whole all the same,
    and no part is left in either place.
"""

import os
import shutil
import tempfile
import time

from task_world import (PART_FOLDER, VERSION_LIST_PATH, WAIT, check, close_dialog, equal, format_list, http_script,
                        installation_with_launcher, run_scenarios, start_launcher, wait_end)

Reply = http_script.Reply
HELD_AT = 1000
FILES = {"data/a.pak": bytes(range(256)) * 12, "data/b.pak": b"b" * 2500}


def listing(files):
    return format_list((name, "v1", len(data)) for name, data in files.items())


def update(install, files, held=None):
    """One run fetching `files`; `held(server)` runs while data/a.pak is held at HELD_AT."""
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(listing(files)))
        for name, data in files.items():
            server.route("/WIN/" + name, Reply(data, pauses=[HELD_AT] if held and name == "data/a.pak" else []))
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        if held:
            server.wait_paused("/WIN/data/a.pak", HELD_AT, timeout=WAIT)
            held(server)
            server.resume("/WIN/data/a.pak")
        wait_end()
        equal(close_dialog(started), 0, "exit code")
    for name, data in files.items():
        equal(install.read(name), data, f"bytes of {name}")
    equal(sorted(install.local_list()), sorted((n, "v1", len(d)) for n, d in files.items()), "the local list")
    check(not install.exists(PART_FOLDER), "the part folder is removed at the end of the update")


def part_in_the_part_folder():
    install = installation_with_launcher()

    def while_held(server):
        # The bytes sent may still be on their way into the part, and b.pak, fetched beside it,
        # may not be in place yet: polled, with a deadline.
        deadline = time.monotonic() + WAIT
        while (install.staged_parts() == [] or install.staged_parts()[0][1] < HELD_AT or
               not install.exists("data/b.pak")):
            check(time.monotonic() < deadline, f"no part of {HELD_AT} bytes in the part folder beside a "
                                               f"whole b.pak: {install.staged_parts()}")
            time.sleep(0.05)
        staged = install.staged_parts()
        equal(len(staged), 1, f"parts in the part folder ({staged})")
        check(staged[0][0].endswith(".part"), f"the part's name ({staged[0][0]})")
        equal(staged[0][1], HELD_AT, "the part holds the bytes received")
        equal(sorted(n for n in install.files() if n.startswith("data/")), ["data/b.pak"],
              "beside the held target, only the file that is done")

    update(install, FILES, held=while_held)


def leftovers_cleared():
    install = installation_with_launcher()
    install.write(PART_FOLDER + "/3.part", b"cut short")
    install.write(PART_FOLDER + "/17.part", b"x" * 5000)
    update(install, {"data/b.pak": FILES["data/b.pak"]})


def target_on_another_volume():
    install = installation_with_launcher()
    other = tempfile.mkdtemp(prefix="launcher-other-volume-", dir="/dev/shm")
    try:
        check(os.stat(other).st_dev != os.stat(install.dir).st_dev,
              "the linked folder lies on another volume than the installation")
        os.symlink(other, install.path("data"))
        update(install, FILES)
        equal(sorted(os.listdir(other)), ["a.pak", "b.pak"], "the files in the other volume's folder")
    finally:
        shutil.rmtree(other, ignore_errors=True)


if __name__ == "__main__":
    run_scenarios([
        ("a small file's part lies in the part folder", part_in_the_part_folder),
        ("an ordinary start clears the part folder", leftovers_cleared),
        ("a target folder on another volume", target_on_another_volume),
    ])
    print("ok")
