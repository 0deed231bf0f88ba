#!/usr/bin/env python3
"""The release a keyed launcher accepts becomes the installation's floor just before its
first file replaces its target, with the real keyed launcher under Wine:
  - a signed release cut short after its first file (the connection reset in the second)
    has raised the floor all the same: the older release offered next is refused;
  - a full disk (a real tmpfs) with room for the first file's part and not for the record's
    new text: the update ends with the update-failed box once that file is whole, fetches
    no other, keeps no record, and the file does not take its place: the record comes first.
"""

import os

from signing_world import (ERROR_CAPTION, RECORD, SIGNED_LAUNCHER, UPDATE_FAILED, WAIT, WORK, check, equal, error_box,
                           expect_refusal, http_script, key, keyed_installation, make_build, program_bytes, publish,
                           read_served, run_scenarios, start_launcher, winprobe, world)

SIGNED_ONE_AT_A_TIME = SIGNED_LAUNCHER.replace("LauncherSigned.exe", "LauncherSignedOneAtATime.exe")

GAME_1 = {"data/a.pak": b"a" * 3000, "data/b.pak": bytes(range(256)) * 64}
GAME_2 = {"data/a.pak": b"A" * 3000, "data/b.pak": bytes(reversed(range(256))) * 64}


def serve_scripted(server, root, cut=None):
    """Serves the signed tree `root`; `cut`: a listed name whose body is reset half-way."""
    for name in ("version_list.txt", RECORD):
        server.route(f"/WIN//{name}", http_script.Reply(read_served(root, name)))
    for name in GAME_2:
        body = read_served(root, name)
        end = (len(body) // 2, http_script.RESET) if name == cut else None
        server.route(f"/WIN/{name}", http_script.Reply(body, end=end))


def cut_short_release_raises_the_floor():
    r1 = publish(make_build("floor-build1", GAME_1), "floor-r1", "--sign", key())
    r2 = publish(make_build("floor-build2", GAME_2), "floor-r2", "--sign", key(), "--previous", r1)
    install = keyed_installation("install-floor")
    with http_script.ScriptedServer() as server:
        serve_scripted(server, r2, cut="data/b.pak")
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        error_box()
        check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
        equal(started.wait(WAIT), 0, "exit code after the lost connection")
    equal(install.read("data/a.pak"), GAME_2["data/a.pak"], "the first file of release 2 is installed")
    equal(install.read(RECORD), read_served(r2, RECORD), "release 2 kept before its first file")
    nginx = world.Nginx(WORK, root=r1, name="nginx-floor")
    try:
        expect_refusal(install, "release 1 after release 2 was cut short")
    finally:
        nginx.stop()


def full_disk_at_the_record():
    # One file at a time: with several at once, the second file's part would meet the full
    # disk before the first file's commit writes the record.
    install = keyed_installation("install-record-disk", program_bytes(SIGNED_ONE_AT_A_TIME))
    launcher = install.read("Launcher.exe")
    r2 = publish(make_build("disk-build", GAME_2), "disk-r2", "--sign", key())
    page = os.sysconf("SC_PAGE_SIZE")
    with world.SmallDisk(install.dir, len(launcher) + 64 * page) as disk:
        install.write("Launcher.exe", launcher)
        install.write("Launcher.lock", b"0")
        # A tmpfs gives whole pages: one is left, room for the first file's part (a.pak, under
        # a page) and none for version_list.txt.sig.new after it.
        install.write("filler.bin", b"\0" * (disk.free() - page))
        equal(disk.free(), page, "one page is free")
        with http_script.ScriptedServer() as server:
            serve_scripted(server, r2)
            started = start_launcher(install.path("Launcher.exe"), install.dir)
            box = error_box()
            equal(box["text"], UPDATE_FAILED, "a record that cannot be written fails the update")
            check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
            equal(started.wait(WAIT), 0, "exit code after the error box")
            fetched = [path for path in server.paths() if path.startswith("/WIN/data/")]
        equal(fetched, ["/WIN/data/a.pak"], "only the first file was fetched")
        check(not install.exists("data/a.pak") and not install.exists("data/a.pak.part"),
              "the first file, whole, did not replace its target before the record was kept")
        check(not install.exists(RECORD), "no record kept")
        check(not install.exists(RECORD + ".new"), "no record's new text left")


if __name__ == "__main__":
    run_scenarios([
        ("a signed release cut short after its first file raises the floor", cut_short_release_raises_the_floor),
        ("a full disk at the accepted record fails the update", full_disk_at_the_record),
    ])
    print("ok")
