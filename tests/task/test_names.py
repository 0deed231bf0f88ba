#!/usr/bin/env python3
"""Names a server may list that Windows cannot install as listed: a table of lists, each
refused as a whole by the real launcher.

Every list starts with an innocent file in a new folder ("newdir/first.pak") and then holds
the faulty name or pair. For every case, on a fresh installation:
  - the error box shows the invalid-response text; after OK the process ends with 0;
  - the server was asked for the version list only;
  - nothing was created: the installation holds only Launcher.exe (no "newdir", no local
    list, no part file), so a refusal never leaves half an installation behind.

A name the volume answers to in another letter case is the listed file itself, not an alias:
an installed file or folder whose name differs from the listed one only in case, listed with
a new tag, is replaced with the new bytes and the update ends.
"""

import os

from task_world import (launcher_bytes, ERROR_CAPTION, INVALID_RESPONSE, UPDATE_FAILED, VERSION_LIST_PATH, WAIT, WORK,
                        Installation, check, close_dialog, equal, error_box, format_list, http_script,
                        run_scenarios, start_launcher, wait_end, win, winprobe)

FIRST = ("newdir/first.pak", "v1", 4096)

# (what, names after the first file)
CASES = [
    # The launcher's own files, in any spelling.
    ("a part file beside a listed file", ["a.pak", "a.pak.part"]),
    ("a folder named as a part file", ["b.pak", "b.pak.part/x.pak"]),
    ("the part folder as a file", ["Launcher.parts"]),
    ("a file in the part folder, another spelling", ["launcher.PARTS/x.pak"]),
    ("the local list", ["version_list.txt"]),
    ("the local list's temporary", ["version_list.txt.new"]),
    ("the new launcher's download name", ["Launcher.exe.tmp"]),
    ("the running launcher in small letters", ["launcher.exe"]),
    ("the running launcher with a trailing dot", ["Launcher.exe."]),
    # Names Windows cannot create.
    ("a star", ["star*.pak"]),
    ("a question mark", ["what?.pak"]),
    ("angle brackets", ["a<b>.pak"]),
    ("a quotation mark", ['say"hi".pak']),
    ("a bar", ["pipe|.pak"]),
    ("a control byte", ["bell\x07.pak"]),
    ("a trailing dot", ["ok.pak."]),
    ("a trailing blank", ["ok.pak%20"]),
    ("a blank alone", ["%20"]),
    ("a dot alone", ["."]),
    ("an empty last segment", ["dir/"]),
    ("a path too long with its part suffix", ["d/" + "x" * 150 + "/" + "y" * 44]),
    # Two names that Windows takes for one file or folder.
    ("a file and a folder", ["dir", "dir/f.pak"]),
    ("letter case", ["Data.pak", "data.pak"]),
    ("accented capital and small letter", ["caf\xc9.pak", "caf%e9.pak"]),
    ("a folder in two spellings", ["Maps/a.pak", "maps/b.pak"]),
    # Short names: Windows' form of a listed long name (Wine's real ones are asked below).
    ("Windows' short name of a listed long name", ["datafilelong.pak", "DATAFI~1.PAK"]),
    ("Windows' short name of a long folder", ["longfolder/a.pak", "LONGFO~1/b.pak"]),
]


def wine_short_names(names):
    """The short names Wine gives these files, made in a folder of their own."""
    folder = os.path.join(WORK, "short-names")
    os.makedirs(folder, exist_ok=True)
    found = []
    for name in names:
        open(os.path.join(folder, name), "wb").close()
        found.append(winprobe.short_name(win(os.path.join(folder, name))).split("\\")[-1])
    return found


def wine_short_names_refused():
    long_file = "datafilelong.pak"
    short_file, short_list = wine_short_names([long_file, "version_list.txt"])
    check("~" in short_file and "~" in short_list, f"Wine's short names: {short_file}, {short_list}")
    refused_list([long_file, short_file])()
    refused_list(["ok.pak", short_list])()


def refused_list(names):
    def scenario():
        install = Installation()
        install.write("Launcher.exe", launcher_bytes())
        program = install.path("Launcher.exe")
        with http_script.ScriptedServer() as server:
            server.route(VERSION_LIST_PATH, http_script.Reply(format_list([FIRST] + [(n, "v1", 4096) for n in names])))
            started = start_launcher(program, WORK)
            box = error_box()
            equal(box["text"], INVALID_RESPONSE, "error text")
            check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
            equal(started.wait(WAIT), 0, "exit code after the error box")
            equal(server.paths(), [VERSION_LIST_PATH], "nothing fetched after a refused list")
        equal(install.files(), {"Launcher.exe"}, "nothing created in the installation")
    return scenario


def short_name_of_an_unlisted_file():
    """A file the list does not name (a player's, or one an older release listed) is reached
    through the short name Wine gives it: the download fails before its move, and the file
    keeps its bytes."""
    install = Installation()
    install.write("Launcher.exe", launcher_bytes())
    install.write("datafilelong.pak", b"the player's own bytes")
    short = winprobe.short_name(win(install.path("datafilelong.pak"))).split("\\")[-1]
    check("~" in short, f"Wine's short name: {short}")
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(format_list([(short, "v1", 5000)])))
        server.route("/WIN/" + short, http_script.Reply(b"s" * 5000))
        started = start_launcher(install.path("Launcher.exe"), WORK)
        box = error_box()
        equal(box["text"], UPDATE_FAILED, "error text")
        check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
        equal(started.wait(WAIT), 0, "exit code after the error box")
    equal(install.read("datafilelong.pak"), b"the player's own bytes", "the other file keeps its bytes")
    equal(install.files(), {"Launcher.exe", "datafilelong.pak"}, "nothing else in the installation")


# (what, the installed file's path on disk, the listed name)
CASE_ONLY = [
    ("a file in other letters", "data/Map.PAK", "data/map.pak"),
    ("a folder in other letters", "DATA/map.pak", "data/map.pak"),
    ("both in other letters", "Data/MAP.pak", "data/map.pak"),
]


def case_only_replaced(on_disk, listed):
    def scenario():
        install = Installation()
        install.write("Launcher.exe", launcher_bytes())
        install.write(on_disk, b"old bytes " * 100)
        install.write_list([(listed, "v1", 1000)])
        new = bytes(range(256)) * 20
        with http_script.ScriptedServer() as server:
            server.route(VERSION_LIST_PATH, http_script.Reply(format_list([(listed, "v2", len(new))])))
            server.route("/WIN/" + listed, http_script.Reply(new))
            started = start_launcher(install.path("Launcher.exe"), WORK)
            wait_end()
            equal(close_dialog(started), 0, "exit code")
        # The volume keeps the installed spelling: one file, the new bytes.
        folder, name = on_disk.split("/")
        equal(sorted(os.listdir(install.path(folder))), [name], "one file in the installed folder")
        equal(install.read(on_disk), new, "the installed file holds the new bytes")
        equal(install.local_list(), [(listed, "v2", len(new))], "local list")
    return scenario


if __name__ == "__main__":
    run_scenarios([(what, refused_list(names)) for what, names in CASES] +
                  [("Wine's short names of a listed file and of the local list", wine_short_names_refused),
                   ("the short name of a file the list does not name", short_name_of_an_unlisted_file)] +
                  [(what, case_only_replaced(on_disk, listed)) for what, on_disk, listed in CASE_ONLY])
