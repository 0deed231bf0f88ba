#!/usr/bin/env python3
"""Release records a keyed launcher refuses, each served by nginx from a tree the real tool
signed and then damaged as an attacker on the path could. For every case the launcher shows
the update-failed box, ends with 0 after OK, asks for no game file, and leaves the
installation (its files, its local list, its kept record) exactly as it was."""

import os
import shutil
import time

from signing_world import (RECORD, WORK, check, equal, expect_refusal, key, keyed_installation, make_build, publish,
                           read_served, run_scenarios, served, world, write_served)

GAME = {"Varnobee.exe": b"g" * 5000, "data/a.pak": b"a" * 4096}


def change_list_byte(root):
    data = bytearray(read_served(root, "version_list.txt"))
    at = data.index(b"a.pak ") + 6  # the first digit of the file's tag
    data[at] = ord("0") if data[at] != ord("0") else ord("1")
    write_served(root, "version_list.txt", bytes(data))


def remove_record(root):
    os.remove(served(root, RECORD))


# The tool refuses an expiry that is not in the future, so the record is made to expire a few
# seconds on, and the case waits until it has.
EXPIRY_DELAY = 3


def soon_expiring():
    return ["--sign", key(), "--expires", str(int(time.time()) + EXPIRY_DELAY)]


def until_expired(root):
    with open(served(root, RECORD)) as f:
        expires = int(next(line for line in f if line.startswith("expires ")).split()[1])
    while time.time() < expires + 1:
        time.sleep(0.2)


def truncate_record(root):
    data = read_served(root, RECORD)
    write_served(root, RECORD, data[:len(data) // 2])


CASES = [
    # (what, tool options, damage done to the served tree afterwards)
    ("one byte of the list changed", ["--sign", key()], change_list_byte),
    ("record missing", ["--sign", key()], remove_record),
    ("record signed by another key", ["--sign", key("other")], None),
    ("record truncated", ["--sign", key()], truncate_record),
    ("record expired", soon_expiring, until_expired),
    ("unsigned tree", [], None),
]


def refusal(number, what, options, damage):
    """One case in folders of its own (build, tree, installation), so that whatever a failed
    case leaves behind meets no later one."""
    def run():
        build = make_build(f"build-{number}", GAME)
        root = publish(build, f"www-{number}", *(options() if callable(options) else options))
        if damage:
            damage(root)
        install = keyed_installation(f"install-{number}")
        install.write("data/a.pak", b"old")
        install.write_list([("Launcher.exe", "installed", 1), ("data/a.pak", "v0", 3)])
        nginx = world.Nginx(WORK, root=root, name=f"nginx-{number}")
        try:
            expect_refusal(install, what)
            asked = [line.split('"')[1].split(" ")[1] for line in nginx.requests()]
        finally:
            nginx.stop()
        check(all(path.endswith(("/version_list.txt", "/version_list.txt.sig", "/version_list.txt.paths"))
                  for path in asked),
              f"{what}: only the record and the list were asked for, got {asked}")
        check(not os.path.exists(install.path(RECORD)), f"{what}: no record kept")
        shutil.rmtree(root)
    return run


if __name__ == "__main__":
    run_scenarios([(what, refusal(number, what, options, damage))
                   for number, (what, options, damage) in enumerate(CASES)])
    print("ok")
