#!/usr/bin/env python3
"""The update cut short, with the real launchers under Wine: the self-replacement stopped at
each of its steps, and a full disk (a real one: a small tmpfs mounted on the installation,
inside the run's own mount namespace).

The server offers a new "Launcher.exe" (the built launcher with other trailing bytes) and one
game file. Each case stops the exchange at one step: a kill while "Launcher.exe.tmp" is
being downloaded, a full disk during that download, a kill of the new launcher while its
message shows, a new launcher that cannot start at all (garbage bytes), a full disk while the
new launcher writes its copy beside "Launcher.exe", and the files a kill right after the
move leaves. A last case fills the disk just when the local list is to be rewritten: the
error box says the update failed, and the old list stays. After each:
  - "Launcher.exe" is whole: the old launcher or the new one, nothing else;
  - the local list records only what is on disk: every listed file it names at the server's
    version holds the server's bytes;
  - the next start (with the fault gone) runs the exchange to its end, and then every
    listed file's bytes equal the server's.
"""


from task_world import (DOWNLOAD_ERROR, ERROR_CAPTION, NEW_LAUNCHER, TITLE, UPDATE_FAILED, VERSION_LIST_PATH,
                        WAIT, Installation, check, close_dialog, equal, error_box, http_script, launcher_bytes,
                        run_scenarios, start_launcher, wait_end, winprobe, world)
import launcher_run  # noqa: E402  (after task_world, which puts the harness on the path)

OLD = launcher_bytes("launcher-v1")
NEW = launcher_bytes("launcher-v2")
GAME = bytes(range(256)) * 40
SERVER = {"Launcher.exe": (b"v2", NEW), "data/a.pak": (b"v1", GAME)}


def fresh_installation(name):
    install = Installation(name)
    install.write("Launcher.exe", OLD)
    install.write_list([("Launcher.exe", "v1", len(OLD))])
    return install


def serve(server, launcher=NEW, pauses=()):
    server.route(VERSION_LIST_PATH, http_script.Reply(
        f"Launcher.exe v2 {len(launcher)}\ndata/a.pak v1 {len(GAME)}\n".encode()))
    server.route("/WIN/Launcher.exe", http_script.Reply(launcher, pauses=pauses))
    server.route("/WIN/data/a.pak", http_script.Reply(GAME))


def check_recorded_truth(install, what):
    """Launcher.exe is one of the two whole launchers, and the local list claims the server's
    version only for files that hold the server's bytes."""
    check(install.read("Launcher.exe") in (OLD, NEW), f"{what}: Launcher.exe is a whole launcher")
    for name, version, _ in install.local_list() or []:
        served = SERVER.get(name)
        if served and served[0].decode() == version:
            equal(install.read(name), served[1], f"{what}: {name}, recorded at the server's version")


def next_start_completes(install, what):
    """The fault is gone: the next start of Launcher.exe ends with every file the server's,
    whichever launcher it found (the old one runs the whole exchange again)."""
    with http_script.ScriptedServer() as server:
        serve(server)
        result = launcher_run.run_update(install.dir, timeout=120)
        check(result.finished, f"{what}: the next start completes (error {result.error!r}, {result.statuses})")
        for name, (version, data) in SERVER.items():
            equal(install.read(name), data, f"{what}: {name} after the next start")
        equal(sorted(install.local_list()), sorted([("Launcher.exe", "v2", len(NEW)), ("data/a.pak", "v1", len(GAME))]),
              f"{what}: local list after the next start")
        for leftover in ("Launcher.exe.tmp.list", "Launcher.exe.new"):
            check(not install.exists(leftover), f"{what}: {leftover} cleared")
        winprobe.close(TITLE, msgbox=False)
        winprobe.wait_gone(title=TITLE, timeout=WAIT)
        result.launcher.stop()


def killed_while_the_new_launcher_downloads():
    what = "killed during the download"
    install = fresh_installation("kill-download")
    with http_script.ScriptedServer() as server:
        serve(server, pauses=[len(NEW) // 2])
        first = start_launcher(install.path("Launcher.exe"), install.dir)
        server.wait_paused("/WIN/Launcher.exe", len(NEW) // 2)
        check(winprobe.kill(first.pid), "the first launcher killed")
        first.stop()
    equal(install.read("Launcher.exe"), OLD, f"{what}: the old launcher stays")
    equal(install.local_list(), [("Launcher.exe", "v1", len(OLD))], f"{what}: the list still names the old one")
    check_recorded_truth(install, what)
    next_start_completes(install, what)


def new_launcher_killed_while_its_message_shows():
    what = "new launcher killed at its message"
    install = fresh_installation("kill-message")
    with http_script.ScriptedServer() as server:
        serve(server)
        first = start_launcher(install.path("Launcher.exe"), install.dir)
        equal(first.wait(WAIT), 0, f"{what}: exit code of the first launcher")
        box = winprobe.message_box(caption=TITLE, timeout=WAIT)
        equal(box["text"], NEW_LAUNCHER, f"{what}: the new launcher's message")
        check(winprobe.kill(box["pid"]), "the new launcher killed")
        winprobe.wait_gone(title=TITLE, timeout=WAIT)
    equal(install.read("Launcher.exe"), OLD, f"{what}: the old launcher stays")
    equal(install.local_list(), [("Launcher.exe", "v1", len(OLD))],
          f"{what}: the new launcher is not recorded before it is in place")
    check_recorded_truth(install, what)
    next_start_completes(install, what)


def new_launcher_that_cannot_start():
    what = "garbage new launcher"
    install = fresh_installation("garbage")
    garbage = b"MZ this is no program" + bytes(5000)
    with http_script.ScriptedServer() as server:
        serve(server, launcher=garbage)
        first = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        equal(install.read("Launcher.exe"), OLD, f"{what}: the old launcher stays")
        equal(install.read("data/a.pak"), GAME, f"{what}: the update went on with the game file")
        equal(sorted(install.local_list()), sorted([("Launcher.exe", "v1", len(OLD)), ("data/a.pak", "v1", len(GAME))]),
              f"{what}: a launcher that cannot start is not recorded")
        equal(close_dialog(first), 0, f"{what}: exit code")
    check_recorded_truth(install, what)
    next_start_completes(install, what)


def pages(size):
    return (size + 4095) // 4096 * 4096


def full_disk_while_the_new_launcher_downloads():
    what = "full disk during the download"
    install = fresh_installation("full-download")
    with world.SmallDisk(install.dir, pages(len(OLD)) + 256 * 1024) as disk:
        install.write("Launcher.exe", OLD)
        install.write_list([("Launcher.exe", "v1", len(OLD))])
        with http_script.ScriptedServer() as server:
            serve(server)
            first = start_launcher(install.path("Launcher.exe"), install.dir)
            box = error_box()
            equal(box["text"], DOWNLOAD_ERROR.replace("%i", "20006"), f"{what}: the write error's text")
            check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
            equal(first.wait(WAIT), 0, f"{what}: exit code")
        equal(install.read("Launcher.exe"), OLD, f"{what}: the old launcher stays")
        equal(install.local_list(), [("Launcher.exe", "v1", len(OLD))], f"{what}: the list still names the old one")
        # A part file may stay for the next start to resume; the new launcher itself is not there.
        check(not install.exists("Launcher.exe.tmp"), f"{what}: no new launcher from a cut download")
        check_recorded_truth(install, what)
        disk.resize(64 * 1024 * 1024)
        next_start_completes(install, what)


def full_disk_while_the_copy_is_written():
    what = "full disk for the copy"
    install = fresh_installation("full-copy")
    # Room for both launchers and the game file, not for the copy beside Launcher.exe.
    with world.SmallDisk(install.dir, pages(len(OLD)) + pages(len(NEW)) + 256 * 1024) as disk:
        install.write("Launcher.exe", OLD)
        install.write_list([("Launcher.exe", "v1", len(OLD))])
        with http_script.ScriptedServer() as server:
            serve(server)
            first = start_launcher(install.path("Launcher.exe"), install.dir)
            equal(first.wait(WAIT), 0, f"{what}: exit code of the first launcher")
            box = winprobe.message_box(caption=TITLE, timeout=WAIT)
            equal(box["text"], NEW_LAUNCHER, f"{what}: the new launcher's message")
            check(winprobe.click(TITLE, 1, msgbox=True), "OK pressed")
            # The new launcher could not put itself in place: it updates the game all the
            # same and leaves the launcher to the next start, without fetching itself again.
            wait_end()
            equal(install.read("Launcher.exe"), OLD, f"{what}: the old launcher stays whole")
            equal(install.read("data/a.pak"), GAME, f"{what}: the game file")
            equal(server.paths().count("/WIN/Launcher.exe"), 1, f"{what}: the launcher fetched once")
            check(not install.exists("Launcher.exe.new"), f"{what}: the cut copy is removed")
            winprobe.close(TITLE, msgbox=False)
            winprobe.wait_gone(title=TITLE, timeout=WAIT)
        equal(sorted(install.local_list()),
              sorted([("Launcher.exe", "v1", len(OLD)), ("data/a.pak", "v1", len(GAME))]),
              f"{what}: the launcher that is not in place is not recorded")
        check_recorded_truth(install, what)
        disk.resize(64 * 1024 * 1024)
        next_start_completes(install, what)


def full_disk_at_the_list_rewrite():
    what = "full disk at the list rewrite"
    install = fresh_installation("full-list")
    with world.SmallDisk(install.dir, pages(len(OLD)) + 512 * 1024) as disk:
        install.write("Launcher.exe", OLD)
        old_list = f"Launcher.exe v1 {len(OLD)}\n".encode()
        install.write("version_list.txt", old_list)
        install.write("Launcher.lock", b"0")
        # The game file takes exactly the room that is left: it arrives whole, and then the
        # new list finds no room.
        body = bytes(range(256)) * (disk.free() // 256)
        with http_script.ScriptedServer() as server:
            server.route(VERSION_LIST_PATH, http_script.Reply(
                f"Launcher.exe v1 {len(OLD)}\ndata.pak v1 {len(body)}\n".encode()))
            server.route("/WIN/data.pak", http_script.Reply(body))
            first = start_launcher(install.path("Launcher.exe"), install.dir)
            box = error_box()
            equal(box["text"], UPDATE_FAILED, f"{what}: the error box")
            check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
            equal(first.wait(WAIT), 0, f"{what}: exit code")
        equal(install.read("version_list.txt"), old_list, f"{what}: the old list stays")
        check(not install.exists("version_list.txt.new"), f"{what}: no half-written list beside it")
        disk.resize(64 * 1024 * 1024)


def killed_after_the_move():
    """What a kill between the move over Launcher.exe and the list's rewrite leaves: the new
    launcher in place, its record beside it, the list naming the old one. The next start runs
    the new launcher, which fetches itself once more and records itself."""
    what = "killed after the move"
    install = fresh_installation("kill-after-move")
    install.write("Launcher.exe", NEW)
    install.write("Launcher.exe.tmp.list", f"Launcher.exe v2 {len(NEW)}\n".encode())
    check_recorded_truth(install, what)
    next_start_completes(install, what)


if __name__ == "__main__":
    run_scenarios([
        ("killed while the new launcher downloads", killed_while_the_new_launcher_downloads),
        ("new launcher killed while its message shows", new_launcher_killed_while_its_message_shows),
        ("new launcher that cannot start", new_launcher_that_cannot_start),
        ("full disk while the new launcher downloads", full_disk_while_the_new_launcher_downloads),
        ("full disk while the copy is written", full_disk_while_the_copy_is_written),
        ("killed after the move", killed_after_the_move),
        ("full disk at the list rewrite", full_disk_at_the_list_rewrite),
    ])
