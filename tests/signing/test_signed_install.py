#!/usr/bin/env python3
"""Signed releases that a launcher accepts, served by nginx from trees the real tool signed:
  - the keyed launcher installs a signed release and keeps its record in the installation;
  - a newer release installs over it, the same release again is accepted, and the older
    release replayed afterwards is refused with nothing written;
  - a signed release that carries a new launcher: the keyed launcher fetches and checks it,
    restarts into it, and the new process accepts the same release;
  - a large signed file cut off in a first run is continued by the next (206 for the rest)
    and checked whole, the kept bytes included: intact it installs, with one kept byte
    changed it is refused and its part discarded;
  - a key change: a release signed with the old key carries a launcher that knows both
    keys; it is installed, restarts, and then accepts the next release, signed with the new
    key, which the old launcher refuses;
  - a launcher built without a key checks no signature, updates from the signed tree like
    any other, and keeps no record.
"""

from signing_world import (ERROR_CAPTION, NEW_LAUNCHER, RECORD, UPDATE_FAILED, error_box, http_script, SIGNED_LAUNCHER, SOURCE_LAUNCHER, TITLE, WAIT, Installation,
                           check, dialog, equal, expect_refusal, expect_update, key, keyed_installation, make_build,
                           program_bytes, publish, read_served, run_scenarios, start_launcher, wait_end, winprobe,
                           world, WORK)
import served_names  # noqa: E402

TWO_KEY_LAUNCHER = SIGNED_LAUNCHER.replace("LauncherSigned.exe", "LauncherSignedTwoKeys.exe")
GAME = {"Varnobee.exe": b"g" * 5000, "data/a.pak": bytes(range(256)) * 32, "data/mapas/nivel 1.map": b"m" * 3000}
GAME_2 = dict(GAME, **{"data/a.pak": bytes(reversed(range(256))) * 32})


def check_installed(install, build, root, what):
    for name, data in build.items():
        equal(install.read(name), data, f"{what}: {name}")
    listed = {n: (v, s) for n, v, s in install.local_list()}
    for name, version, size in (line.split(" ") for line in read_served(root, "version_list.txt").decode().splitlines()):
        equal(listed.get(name), (version, int(size)), f"{what}: local list entry {name}")


def with_nginx(root, action):
    nginx = world.Nginx(WORK, root=root)
    try:
        action()
    finally:
        nginx.stop()


def signed_release_installs_then_replay_is_refused():
    r1 = publish(make_build("build1", GAME), "r1", "--sign", key())
    r2 = publish(make_build("build2", GAME_2), "r2", "--sign", key(), "--previous", r1)
    install = keyed_installation()

    with_nginx(r1, lambda: expect_update(install, "release 1"))
    check_installed(install, GAME, r1, "release 1")
    equal(install.read(RECORD), read_served(r1, RECORD), "the accepted record kept in the installation")

    with_nginx(r2, lambda: expect_update(install, "release 2"))
    check_installed(install, GAME_2, r2, "release 2")
    equal(install.read(RECORD), read_served(r2, RECORD), "the newer record kept")

    with_nginx(r2, lambda: expect_update(install, "release 2 again"))
    with_nginx(r1, lambda: expect_refusal(install, "release 1 replayed after release 2"))
    equal(install.read(RECORD), read_served(r2, RECORD), "the newer record is still the one kept")


def signed_new_launcher_restarts():
    new_launcher = program_bytes(SIGNED_LAUNCHER, "signed-launcher-v2")
    root = publish(make_build("build-launcher", dict(GAME, **{"Launcher.exe": new_launcher})), "r-launcher",
                   "--sign", key(), "--release", "5")
    install = keyed_installation("install-launcher")

    def run():
        first = start_launcher(install.path("Launcher.exe"), install.dir)
        equal(first.wait(WAIT), 0, "exit code of the first process")
        box = winprobe.message_box(caption=TITLE, timeout=WAIT)
        equal(box["text"], NEW_LAUNCHER, "the new launcher's message")
        check(box["pid"] != first.pid, "the message comes from the new process")
        check(winprobe.click(TITLE, 1, msgbox=True), "OK pressed")
        window = dialog()
        wait_end()
        equal(install.read("Launcher.exe"), new_launcher, "Launcher.exe replaced by the checked launcher")
        winprobe.close(TITLE, msgbox=False)
        winprobe.wait_gone(title=TITLE, timeout=WAIT)
        check(window["pid"] == box["pid"], "the new process ran the update")

    with_nginx(root, run)
    check_installed(install, GAME, root, "after the restart")
    equal(install.read(RECORD), read_served(root, RECORD), "record kept")


BIG_SIZE = 2 * 1024 * 1024 + 3
BIG_PART = 1024 * 1024 + 12345
BIG = bytes((k * 7 + k // 4096) % 251 for k in range(BIG_SIZE))


def cut_off_then_resume(change_kept_byte):
    def run():
        root = publish(make_build("build-big", {"data/big.bin": BIG}), "r-big", "--sign", key())
        install = keyed_installation("install-big")
        with http_script.ScriptedServer() as server:
            for name in ("version_list.txt", RECORD):
                server.route(f"/WIN//{name}", http_script.Reply(read_served(root, name)))
            server.route("/WIN/data/big.bin", http_script.Reply(BIG, end=(BIG_PART, http_script.RESET)))
            started = start_launcher(install.path("Launcher.exe"), install.dir)
            error_box()
            check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
            equal(started.wait(WAIT), 0, "exit code after the lost connection")
        equal(install.read("data/big.bin.part"), BIG[:BIG_PART], "the part kept by the first run")
        if change_kept_byte:
            kept = bytearray(BIG[:BIG_PART])
            kept[1000] ^= 0xFF
            install.write("data/big.bin.part", bytes(kept))
            nginx = world.Nginx(WORK, root=root, name="nginx-big-changed")
            try:
                expect_refusal_discarding_part(install)
                answers = [line.split('"')[2].split()[0] for line in served_names.lines_naming(nginx.requests(), root, "big.bin")]
            finally:
                nginx.stop()
            equal(answers, ["206"], "the rest was asked for and sent")
            return
        nginx = world.Nginx(WORK, root=root, name="nginx-big")
        try:
            expect_update(install, "resumed")
            answers = [line.split('"')[2].split()[0] for line in served_names.lines_naming(nginx.requests(), root, "big.bin")]
        finally:
            nginx.stop()
        equal(answers, ["206"], "the rest was asked for and sent")
        equal(install.read("data/big.bin"), BIG, "the continued file")
        check(not install.exists("data/big.bin.part"), "the part is gone")
    return run


def expect_refusal_discarding_part(install):
    started = start_launcher(install.path("Launcher.exe"), install.dir)
    box = error_box()
    equal(box["text"], UPDATE_FAILED, "a changed kept byte: the error text")
    check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
    equal(started.wait(WAIT), 0, "exit code after the error box")
    check(not install.exists("data/big.bin"), "no target")
    check(not install.exists("data/big.bin.part") and not install.exists("data/big.bin.ptag"),
          "the part and its record are discarded")
    equal(install.local_list(), None, "nothing listed")


def key_change():
    two_keys = program_bytes(TWO_KEY_LAUNCHER, "launcher-knowing-both-keys")
    build = dict(GAME, **{"Launcher.exe": two_keys})
    r1 = publish(make_build("build-change-1", build), "r-change-1", "--sign", key(), "--release", "7")
    r2 = publish(make_build("build-change-2", dict(build, **{"data/a.pak": b"new" * 2000})), "r-change-2",
                 "--sign", key("other"), "--previous", r1)
    install = keyed_installation("install-change")

    def restart_into_two_keys():
        first = start_launcher(install.path("Launcher.exe"), install.dir)
        equal(first.wait(WAIT), 0, "exit code of the old launcher")
        box = winprobe.message_box(caption=TITLE, timeout=WAIT)
        equal(box["text"], NEW_LAUNCHER, "the new launcher's message")
        check(winprobe.click(TITLE, 1, msgbox=True), "OK pressed")
        dialog()
        wait_end()
        winprobe.close(TITLE, msgbox=False)
        winprobe.wait_gone(title=TITLE, timeout=WAIT)

    with_nginx(r1, restart_into_two_keys)
    equal(install.read("Launcher.exe"), two_keys, "the launcher that knows both keys is installed")
    with_nginx(r2, lambda: expect_update(install, "release signed with the new key"))
    check_installed(install, dict(build, **{"data/a.pak": b"new" * 2000}), r2, "after the key change")
    equal(install.read(RECORD), read_served(r2, RECORD), "the new key's record kept")
    # Registered last: the launcher updates the installation that the registry names.
    old_install = keyed_installation("install-old")
    with_nginx(r2, lambda: expect_refusal(old_install, "the old launcher meets the new key"))


def unkeyed_launcher_updates_from_signed_tree():
    root = publish(make_build("build-plain", GAME), "r-plain", "--sign", key(), "--release", "3")
    install = Installation("install-plain")
    install.write("Launcher.exe", program_bytes(SOURCE_LAUNCHER))
    with_nginx(root, lambda: expect_update(install, "launcher without a key"))
    check_installed(install, GAME, root, "launcher without a key")
    check(not install.exists(RECORD), "a launcher without a key keeps no record")


if __name__ == "__main__":
    run_scenarios([
        ("signed release installs, newer installs, same again, older refused", signed_release_installs_then_replay_is_refused),
        ("signed new launcher is checked and restarts", signed_new_launcher_restarts),
        ("a cut-off signed file is continued and checked whole", cut_off_then_resume(False)),
        ("a continued file with a changed kept byte is refused", cut_off_then_resume(True)),
        ("a key change through a launcher that knows both keys", key_change),
        ("launcher without a key updates from a signed tree", unkeyed_launcher_updates_from_signed_tree),
    ])
    print("ok")
