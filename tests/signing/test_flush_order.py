#!/usr/bin/env python3
"""Every file the launcher writes and then moves into place is on the disk before the move,
with the real keyed launcher under Wine and its system calls traced (strace on the wineserver,
which makes the moves, and on the launcher's processes, which flush): a signed release with a
small file, a file large enough to keep its part, and a new launcher that takes the place of
Launcher.exe after the restart. For each move of the table, at least one happens, and every
move into the installation is preceded by a flush of the moved file since its last move:
  - a download part over its target (a small file's from the part folder,
    Launcher.parts/<n>.part; a large file's beside it, data/big.pak.part, Launcher.exe.tmp.part);
  - the local list, the new launcher's record and the accepted record (*.new);
  - the new launcher's copy over Launcher.exe (Launcher.exe.new).
"""

import os
import re
import subprocess
import time

from signing_world import (NEW_LAUNCHER, RECORD, SIGNED_LAUNCHER, TITLE, WAIT, WORK, check, dialog, equal,
                           http_script, key, keyed_installation, make_build, program_bytes, publish, read_served,
                           run_scenarios, start_launcher, wait_end, winprobe)
from task_world import PART_FOLDER, VERSION_LIST_PATH

BIG = bytes((k * 7 + k // 4096) % 251 for k in range(1024 * 1024 + 4096))
GAME = {"data/a.pak": b"a" * 3000, "data/big.pak": BIG}

# (what moves, the moved file as a pattern, the file it becomes), relative to the installation.
MOVES = [
    ("a small file's part", PART_FOLDER + r"/\d+\.part", "data/a.pak"),
    ("a large file's part", re.escape("data/big.pak.part"), "data/big.pak"),
    ("the new launcher's part", re.escape("Launcher.exe.tmp.part"), "Launcher.exe.tmp"),
    ("the new launcher's record", re.escape("Launcher.exe.tmp.list.new"), "Launcher.exe.tmp.list"),
    ("the local list", re.escape("version_list.txt.new"), "version_list.txt"),
    ("the accepted record", re.escape(RECORD + ".new"), RECORD),
    ("the new launcher's copy", re.escape("Launcher.exe.new"), "Launcher.exe"),
]

CALL = re.compile(r'^(\d+) +(?:<\.\.\. )?(\w+)\((.*)$')
FLUSHED = re.compile(r'^\d+</([^>]*)>')
RESUMED = re.compile(r'^(\d+) +<\.\.\. (\w+) resumed>')
RENAMED = re.compile(r'^"([^"]*)", "([^"]*)"(?:\)| <unfinished)')


def wine_pids(predicate):
    """The Unix processes of this world's Wine prefix whose command line passes `predicate`."""
    wanted = ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if wanted in environment and predicate(command):
            found.append(int(pid))
    return found


def moves_and_flushes(log, root):
    """The trace as ("flush", path) and ("move", source, target) in the order they happened,
    paths relative to `root`; unfinished calls count when they complete."""
    root = os.path.realpath(root)
    events = []

    def relative(path):
        path = os.path.realpath(path)
        return os.path.relpath(path, root) if path.startswith(root + os.sep) else None

    # A call that another traced thread's call interrupts is split in two lines: the file is
    # named on its "unfinished" line, the result on its "resumed" one.
    pending = {}
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            resumed = RESUMED.match(line)
            if resumed:
                event = pending.pop(resumed.group(1), None)
                if event is not None and line.rstrip().endswith("= 0"):
                    events.append(event)
                continue
            match = CALL.match(line)
            if not match:
                continue
            pid, name, rest = match.group(1), match.group(2), match.group(3)
            event = None
            if name in ("fsync", "fdatasync"):
                flushed = FLUSHED.match(rest)
                if flushed:
                    event = ("flush", relative("/" + flushed.group(1)))
            elif name in ("rename", "renameat", "renameat2"):
                renamed = RENAMED.search(rest)
                if renamed:
                    event = ("move", relative(renamed.group(1)), relative(renamed.group(2)))
            if event is None:
                continue
            if "unfinished" in line:
                pending[pid] = event
            elif line.rstrip().endswith("= 0"):
                events.append(event)
    return events


def flush_before_every_move():
    new_launcher = program_bytes(SIGNED_LAUNCHER, "flush-launcher-v2")
    root = publish(make_build("flush-build", dict(GAME, **{"Launcher.exe": new_launcher})), "flush-r",
                   "--sign", key())
    install = keyed_installation("install-flush")
    log = os.path.join(WORK, "flush-trace.log")
    tracer = None
    with http_script.ScriptedServer() as server:
        # The record waits at its first byte while the tracer attaches to the launcher.
        server.route(f"/WIN//{RECORD}", http_script.Reply(read_served(root, RECORD), pauses=[0]))
        server.route(VERSION_LIST_PATH, http_script.Reply(read_served(root, "version_list.txt")))
        for name in list(GAME) + ["Launcher.exe"]:
            server.route(f"/WIN/{name}", http_script.Reply(read_served(root, name)))
        first = start_launcher(install.path("Launcher.exe"), install.dir)
        try:
            server.wait_paused(f"/WIN//{RECORD}", 0)
            launchers = wine_pids(lambda command: "Launcher.exe" in command)
            servers = wine_pids(lambda command: command.startswith("wineserver") or "/wineserver" in command)
            check(launchers and servers, f"the launcher ({launchers}) and the wineserver ({servers}) are found")
            attach = [argument for pid in launchers + servers for argument in ("-p", str(pid))]
            tracer = subprocess.Popen(["strace", "-f", "-y", "-qq", "-o", log, "-e",
                                       "trace=fsync,fdatasync,rename,renameat,renameat2", *attach],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            # strace says nothing once attached; the first traced call proves it, so give it a
            # bounded moment before the launcher goes on.
            time.sleep(1.0)
            server.resume(f"/WIN//{RECORD}")
            equal(first.wait(WAIT), 0, "exit code of the first process")
            box = winprobe.message_box(caption=TITLE, timeout=WAIT)
            equal(box["text"], NEW_LAUNCHER, "the new launcher's message")
            check(winprobe.click(TITLE, 1, msgbox=True), "OK pressed")
            dialog()
            wait_end()
            equal(install.read("Launcher.exe"), new_launcher, "Launcher.exe replaced by the new launcher")
            winprobe.close(TITLE, msgbox=False)
            winprobe.wait_gone(title=TITLE, timeout=WAIT)
        finally:
            first.stop()
            if tracer:
                tracer.terminate()
                tracer.wait(30)
    events = moves_and_flushes(log, install.dir)
    flushed = set()
    seen = set()
    for event in events:
        if event[0] == "flush":
            flushed.add(event[1])
            continue
        _, source, target = event
        if target is None:
            continue
        seen.add((source, target))
        check(source in flushed, f"{source} was moved over {target} without a flush since it was written")
        flushed.discard(source)
    for what, source, target in MOVES:
        check(any(re.fullmatch(source, s) and t == target for s, t in seen),
              f"{what}: no move of {source} over {target} was traced")


if __name__ == "__main__":
    run_scenarios([("every write-then-move is flushed before its move", flush_before_every_move)])
    print("ok")
