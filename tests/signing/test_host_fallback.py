#!/usr/bin/env python3
"""A release no host may take back, with the real launchers built for two update hosts
("127.0.0.1;127.0.0.2") under Wine: the first host serves a record or a list that cannot be
used, nginx on the second serves the good release, and the update ends from the second host
without a box. Only when no host has a usable release does the box show, with the text of
the first host's fault.

The keyed launcher (LauncherSignedTwoHosts.exe), whose installation has kept release 2:
  - the first host serves release 1, older than the kept one (a stale edge);
  - its record is signed with another key;
  - its record has expired;
  - it answers 200 with a list that is not the one its record names (half synced);
The launcher without a key (LauncherTwoHosts.exe):
  - the first host's list names a file outside the installation;
  - its list's answer carries two lengths that disagree (it cannot be read);
Every host unusable, each launcher: the box names the first host's fault (no record: the
update-failed text; nothing listening: the connection error), not the second's.
"""

import os
import time

from signing_world import (ERROR_CAPTION, RECORD, SIGNED_LAUNCHER, UPDATE_FAILED, WAIT, WORK, check, close_dialog,
                           equal, error_box, http_script, key, keyed_installation, make_build, program_bytes, publish,
                           read_served, run_scenarios, start_launcher, wait_end, winprobe, world)
from task_world import SOURCE_LAUNCHER, Installation, launcher_bytes
from launcher_texts import CONNECTION_ERROR, INVALID_RESPONSE

SIGNED_TWO_HOSTS = SIGNED_LAUNCHER.replace("LauncherSigned.exe", "LauncherSignedTwoHosts.exe")
TWO_HOSTS = os.path.join(os.path.dirname(SOURCE_LAUNCHER), "LauncherTwoHosts.exe")
LIST = "version_list.txt"

GAME_1 = {"data/a.pak": b"first " * 500, "data/b.pak": bytes(range(256)) * 20}
GAME_2 = {"data/a.pak": b"second " * 500, "data/b.pak": bytes(reversed(range(256))) * 20}


def releases():
    """Release 1 and release 2 of the game, signed, and release 2 signed with the other key."""
    r1 = publish(make_build("fb-build1", GAME_1), "fb-r1", "--sign", key())
    r2 = publish(make_build("fb-build2", GAME_2), "fb-r2", "--sign", key(), "--previous", r1)
    foreign = publish(make_build("fb-build2f", GAME_2), "fb-r2-foreign", "--sign", key("other"), "--release", "2")
    return r1, r2, foreign


def second_host(root, name):
    return world.Nginx(WORK, root=root, listen=("127.0.0.2:80",), name=f"nginx-{name}")


def first_host(record=None, listing=None, files=None):
    """The scripted first host: each given answer at its path, 404 for everything else."""
    server = http_script.ScriptedServer(host="127.0.0.1")
    if record is not None:
        server.route(f"/WIN//{RECORD}", record)
    if listing is not None:
        server.route(f"/WIN//{LIST}", listing)
    for name, data in (files or {}).items():
        server.route(f"/WIN/{name}", http_script.Reply(data))
    return server


def keyed_at_release_2(name, r2):
    install = keyed_installation(name, program_bytes(SIGNED_TWO_HOSTS))
    install.write(RECORD, read_served(r2, RECORD))
    return install


def ends_from_the_second_host(install, first, second, what, game):
    started = start_launcher(install.path("Launcher.exe"), install.dir)
    try:
        wait_end()
        equal(close_dialog(started), 0, f"{what}: exit code")
    finally:
        started.stop()
        first.stop()
        second.stop()
    for name, data in game.items():
        equal(install.read(name), data, f"{what}: {name} from the second host")
    served = [line.split('"')[1].split(" ")[1] for line in second.requests()]
    check(any(target.endswith("/WIN/data/a.pak") or "/SHA256/" in target for target in served),
          f"{what}: the files came from the second host")


def keyed_cases():
    r1, r2, foreign = releases()
    later = publish(make_build("fb-build2e", GAME_2), "fb-r2-expiring", "--sign", key(), "--release", "3",
                    "--expires", str(int(time.time()) + 3))
    cases = {
        "an older release": (http_script.Reply(read_served(r1, RECORD)), http_script.Reply(read_served(r1, LIST))),
        "another key": (http_script.Reply(read_served(foreign, RECORD)), http_script.Reply(read_served(foreign, LIST))),
        "an expired record": (http_script.Reply(read_served(later, RECORD)),
                              http_script.Reply(read_served(later, LIST))),
        "a list its record does not name": (http_script.Reply(read_served(r2, RECORD)),
                                            http_script.Reply(read_served(r1, LIST))),
    }
    # The expiring record's time has passed by the time the launcher reads it.
    time.sleep(max(0.0, int(read_expiry(read_served(later, RECORD))) - time.time() + 1))
    for what, (record, listing) in cases.items():
        install = keyed_at_release_2("fb-" + what.replace(" ", "-"), r2)
        # The installation holds release 1's files under release 1's list: release 2 is fetched.
        for name, data in GAME_1.items():
            install.write(name, data)
        install.write(LIST, read_served(r1, LIST))
        first = first_host(record, listing, GAME_1)
        second = second_host(r2, what.replace(" ", "-"))
        ends_from_the_second_host(install, first, second, f"keyed, {what}", GAME_2)
        equal(install.read(RECORD), read_served(r2, RECORD), f"keyed, {what}: release 2 stays the kept one")


def read_expiry(record):
    for line in record.decode().splitlines():
        if line.startswith("expires "):
            return line.split(" ")[1]
    raise AssertionError("the record has no expiry")


def unkeyed_cases():
    files = {"data/a.pak": b"good " * 700, "data/b.pak": bytes(range(256)) * 9}
    listing = "".join(f"{n} v1 {len(d)}\n" for n, d in files.items()).encode()
    www = os.path.join(WORK, "fb-unkeyed-www")
    for name, data in list(files.items()) + [(LIST, listing)]:
        path = os.path.join(www, "WIN", *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    cases = {
        "a file outside the installation": http_script.Reply(b"../outside.pak v1 5\n"),
        "two lengths that disagree": http_script.Reply(listing, headers=[f"Content-Length: {len(listing) + 7}"]),
    }
    for what, answer in cases.items():
        install = Installation("fb-unkeyed-" + what.replace(" ", "-"))
        install.write("Launcher.exe", launcher_bytes(source=TWO_HOSTS))
        install.write_list([])
        first = first_host(listing=answer, files={n: b"wrong" for n in files})
        second = second_host(www, "unkeyed-" + what.replace(" ", "-"))
        ends_from_the_second_host(install, first, second, f"unkeyed, {what}", files)
        check(not os.path.exists(os.path.join(WORK, "outside.pak")), f"unkeyed, {what}: nothing outside")


def box_with_the_first_fault(install, what, expected):
    started = start_launcher(install.path("Launcher.exe"), install.dir)
    try:
        box = error_box()
        equal(box["text"], expected, f"{what}: the first host's fault")
        check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
        equal(started.wait(WAIT), 0, f"{what}: exit code after the box")
    finally:
        started.stop()


def no_host_usable():
    r1, r2, _ = releases()
    # The first host has no record, nothing listens on the second: the first's fault shows.
    install = keyed_at_release_2("fb-none-keyed", r2)
    with first_host():
        box_with_the_first_fault(install, "keyed, no record then no server", UPDATE_FAILED)
    # Nothing listens on the first, the second serves release 1, older than the kept one.
    second = second_host(r1, "none-older")
    try:
        box_with_the_first_fault(install, "keyed, no server then an older release", CONNECTION_ERROR)
    finally:
        second.stop()
    equal(install.read(RECORD), read_served(r2, RECORD), "release 2 stays the kept one")

    install = Installation("fb-none-unkeyed")
    install.write("Launcher.exe", launcher_bytes(source=TWO_HOSTS))
    install.write_list([])
    with first_host(listing=http_script.Reply(b"../outside.pak v1 5\n")):
        box_with_the_first_fault(install, "unkeyed, an unusable list then no server", INVALID_RESPONSE)


if __name__ == "__main__":
    run_scenarios([
        ("keyed: the first host's release cannot be taken", keyed_cases),
        ("unkeyed: the first host's list cannot be used", unkeyed_cases),
        ("no host has a usable release", no_host_usable),
    ])
