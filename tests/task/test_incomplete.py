#!/usr/bin/env python3
"""Downloads that do not complete, and a launcher that stays usable meanwhile.

  - the version list announces 0: the task keeps waiting, the status line keeps "Starting",
    Play stays disabled, no local list is written; the close box still ends the process (0);
  - a game file announces 0: the status line names the file, the bar stays where it was,
    Play stays disabled, the file is not recorded; the close box ends the process (0);
  - the close box while a file is held half way by the server: the process ends with 0 at
    once, without waiting for the download's worker, which is still blocked in its receive.
"""

from task_world import (DOWNLOADING, SOURCE_LAUNCHER, STARTING,
                        VERSION_LIST_PATH, WORK, Installation, close_dialog, controls, dialog, equal,
                        http_script, run_scenarios, settle, start_launcher, wait_status, winprobe, TITLE)

Reply = http_script.Reply


def installed():
    install = Installation()
    program = install.path("Launcher.exe")
    with open(SOURCE_LAUNCHER, "rb") as src, open(program, "wb") as dst:
        dst.write(src.read())
    return install, program


def still(status_text, position):
    """The window after the response is out and a good number of ticks later."""
    settle()
    status, progress, play = controls(dialog())
    equal(status["text"], status_text, "status line")
    equal(progress["progress_pos"], position, "progress")
    equal(play["enabled"], False, "Play enabled")


def version_list_of_length_zero():
    install, program = installed()
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(b""))
        started = start_launcher(program, WORK)
        server.wait_finished(VERSION_LIST_PATH)
        still(STARTING, 0)
        equal(install.local_list(), None, "local list")
        equal(close_dialog(started), 0, "exit code after the close box")
        winprobe.wait_gone(title=TITLE)


def game_file_of_length_zero():
    install, program = installed()
    install.write_list([("other.pak", "v1", 5)])
    before = install.read("version_list.txt")
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(b"zero.pak v1 4096\n"))
        server.route("/WIN/zero.pak", Reply(b""))
        started = start_launcher(program, WORK)
        server.wait_finished("/WIN/zero.pak")
        wait_status(DOWNLOADING + "zero.pak")
        still(DOWNLOADING + "zero.pak", 0)
        equal(install.read("version_list.txt"), before, "local list")
        equal(close_dialog(started), 0, "exit code after the close box")


def closed_while_held():
    install, program = installed()
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(b"held.pak v1 65536\n"))
        server.route("/WIN/held.pak", Reply(b"h" * 65536, pauses=[30000]))
        started = start_launcher(program, WORK)
        server.wait_paused("/WIN/held.pak", 30000)
        wait_status(DOWNLOADING + "held.pak")
        equal(close_dialog(started), 0, "exit code after the close box, the download still held")
        equal(server.finished.count("/WIN/held.pak"), 0, "the held reply was still open when the process ended")
        server.resume("/WIN/held.pak")
    equal(install.local_list(), None, "nothing recorded")


if __name__ == "__main__":
    run_scenarios([
        ("version list of length 0", version_list_of_length_zero),
        ("game file of length 0", game_file_of_length_zero),
        ("closed while a download is held", closed_while_held),
    ])
