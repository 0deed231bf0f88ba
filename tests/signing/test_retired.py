#!/usr/bin/env python3
"""Files a release retires. Release 1 holds readme.txt, data/old/x.pak and data/gone/y.pak;
release 2 drops the three. The player keeps a file of their own in data/old/ and one at the
top, neither of them recorded by the launcher.
  - keyed launcher, signed releases: after release 2 the three are deleted and gone from the
    local list, data/gone/ is removed (it held only y.pak), data/old/ stays with the player's
    file, and the player's files stay;
  - a launcher without a key: the three stay on disk and in the local list;
  - a launcher without a key built with LAUNCHER_REMOVE_RETIRED=ON: as the keyed one;
  - a keyed launcher whose local list never recorded readme.txt (the file was copied in by
    hand) leaves it alone;
  - a keyed launcher given a release whose only change is a retired file, when the release's
    record cannot be kept (a folder stands where its new text is written): the update fails
    and the retired file stays, since the files go only once the release is kept.
"""

import os

from signing_world import (RECORD, SIGNED_LAUNCHER, SOURCE_LAUNCHER, WORK, Installation, check, equal,
                           expect_refusal, expect_update, key, make_build, program_bytes, publish,
                           read_served, run_scenarios, world)

REMOVING_LAUNCHER = os.path.join(os.path.dirname(SOURCE_LAUNCHER), "LauncherRemovesRetired.exe")
KEPT = {"Varnobee.exe": b"g" * 3000, "data/a.pak": b"a" * 2000}
RETIRED = {"readme.txt": b"r" * 100, "data/old/x.pak": b"x" * 1500, "data/gone/y.pak": b"y" * 1500}
PLAYERS = {"notes.txt": b"mine", "data/old/mine.sav": b"save"}


def releases(signed):
    options = ("--sign", key()) if signed else ()
    r1 = publish(make_build("build1", dict(KEPT, **RETIRED)), "r1", *options)
    r2 = publish(make_build("build2", KEPT), "r2", *options, "--previous", r1)
    return r1, r2


def served_list(root):
    return [(n, v, int(s)) for n, v, s in
            (line.split(" ") for line in read_served(root, "version_list.txt").decode().splitlines())]


def update_twice(launcher, signed, forget=()):
    """Installs release 1, adds the player's files, forgets `forget` from the local list, then
    installs release 2."""
    r1, r2 = releases(signed)
    install = Installation()
    install.write("Launcher.exe", program_bytes(launcher))
    for root, what in ((r1, "release 1"), (r2, "release 2")):
        if root == r2:
            for name, data in PLAYERS.items():
                install.write(name, data)
            install.write_list([e for e in install.local_list() if e[0] not in forget])
        nginx = world.Nginx(WORK, root=root, name=f"nginx-{what.replace(' ', '-')}")
        try:
            expect_update(install, what)
        finally:
            nginx.stop()
    return install, r1, r2


def check_removed(install, r2):
    for name in RETIRED:
        check(not install.exists(name), f"{name} is deleted")
    check(not install.exists("data/gone"), "the folder that held only a retired file is removed")
    check(install.exists("data/old"), "the folder with the player's file stays")
    for name, data in dict(KEPT, **PLAYERS).items():
        equal(install.read(name), data, name)
    equal(sorted(install.local_list()), sorted(served_list(r2)), "local list: release 2's files alone")


def keyed_removes():
    install, _, r2 = update_twice(SIGNED_LAUNCHER, True)
    check_removed(install, r2)


def unkeyed_keeps():
    install, r1, _ = update_twice(SOURCE_LAUNCHER, False)
    for name, data in RETIRED.items():
        equal(install.read(name), data, f"{name} stays")
    listed = {e[0] for e in install.local_list()}
    check(set(RETIRED) <= listed, f"the retired files stay listed: {sorted(listed)}")


def unkeyed_with_the_setting_removes():
    install, _, r2 = update_twice(REMOVING_LAUNCHER, False)
    check_removed(install, r2)


def unrecorded_stays():
    install, _, _ = update_twice(SIGNED_LAUNCHER, True, forget=("readme.txt",))
    equal(install.read("readme.txt"), RETIRED["readme.txt"], "readme.txt, not recorded, stays")
    check(not install.exists("data/old/x.pak"), "a recorded retired file is still deleted")


def kept_record_unwritable():
    r1 = publish(make_build("only-retired-1", dict(KEPT, **{"readme.txt": RETIRED["readme.txt"]})), "only-r1",
                 "--sign", key())
    r2 = publish(make_build("only-retired-2", KEPT), "only-r2", "--sign", key(), "--previous", r1)
    install = Installation("install-only-retired")
    install.write("Launcher.exe", program_bytes(SIGNED_LAUNCHER))
    for root, what in ((r1, "release-1"), (r2, "release-2")):
        nginx = world.Nginx(WORK, root=root, name=f"nginx-only-{what}")
        try:
            if root == r1:
                expect_update(install, "release 1")
                os.makedirs(install.path(RECORD + ".new"))
            else:
                # The installation as it was: readme.txt and its listing included.
                expect_refusal(install, "a release retiring a file, its record not kept")
        finally:
            nginx.stop()
    equal(install.read("readme.txt"), RETIRED["readme.txt"], "the retired file stays")
    equal(install.read(RECORD), read_served(r1, RECORD), "release 1's record is still the kept one")


if __name__ == "__main__":
    run_scenarios([
        ("a keyed launcher removes retired files", keyed_removes),
        ("a launcher without a key keeps them", unkeyed_keeps),
        ("without a key but with LAUNCHER_REMOVE_RETIRED=ON it removes them", unkeyed_with_the_setting_removes),
        ("a file the launcher did not record stays", unrecorded_stays),
        ("a retired file stays when the release cannot be kept", kept_record_unwritable),
    ])
