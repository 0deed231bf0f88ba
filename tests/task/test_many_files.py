#!/usr/bin/env python3
"""Many small files from nginx, several at once: no timer tick per file, and a local list that
survives kills.

  - a full run of 600 files of 2.5 KiB ends with every file whole and listed with the
    server's tag and size, and takes far less than one 250 ms timer period per file (the
    pace of an update that waits for the timer between files is at least two periods a
    file; the ratio leaves a busy machine more than ten times the room it needs);
  - ended from outside at a random point (TerminateProcess, as a crash would), the
    installation keeps the invariant: every listed file is whole and holds the server's
    bytes; restarted, the update completes and fetches again at most the files that
    finished within the local list's write interval (1 s) before the kill, counted from
    nginx's log against the pace of the first run.
"""

import os
import random
import subprocess
import time

from task_world import (WAIT, WORK, check, close_dialog, dialog, equal, installation_with_launcher, run_scenarios,
                        serve_release, start_launcher, wait_end, winprobe, world)

WWW = os.path.join(WORK, "www")
COUNT = 600
SIZE = 2560
TIMER_PERIOD_S = 0.25
LIST_INTERVAL_S = 1.0
CONNECTIONS = 8  # LAUNCHER_CONNECTIONS of Launcher.exe: downloads that run at once


def name_of(i):
    return f"data/part{i // 100}/file{i:04d}.pak"


def body_of(i):
    return bytes((i * 13 + k) % 253 for k in range(SIZE))


def fetched(nginx, seen):
    """Game files fetched whole since the log had `seen` lines."""
    names = []
    for line in nginx.requests()[seen:]:
        request = line.split('"')[1]
        status = line.split('"')[2].split()[0]
        if status == "200" and "/WIN/data/" in request:
            names.append(request.split("/WIN/", 1)[1].split(" ")[0])
    return names


def check_listed_whole(install, what):
    listed = install.local_list() or []
    for name, version, size in listed:
        i = int(name.rsplit("file", 1)[1].split(".")[0])
        equal((version, size), ("v1", SIZE), f"{what}: entry of {name}")
        equal(install.read(name), body_of(i), f"{what}: bytes of listed {name}")
    return listed


def run_whole(install):
    program = install.path("Launcher.exe")
    start = time.monotonic()
    started = start_launcher(program, install.dir)
    wait_end(timeout=WAIT * 3)
    seconds = time.monotonic() - start
    equal(close_dialog(started), 0, "exit code")
    return seconds


def full_run(nginx):
    install = installation_with_launcher()
    seen = len(nginx.requests())
    seconds = run_whole(install)
    listed = check_listed_whole(install, "after a full run")
    equal(sorted(n for n, _, _ in listed), sorted(name_of(i) for i in range(COUNT)), "every file listed")
    equal(sorted(fetched(nginx, seen)), sorted(name_of(i) for i in range(COUNT)), "each file fetched once")
    per_file = seconds / COUNT
    print(f"{COUNT} files in {seconds:.2f} s, {per_file * 1000:.1f} ms a file "
          f"({per_file / TIMER_PERIOD_S:.3f} timer periods)")
    check(per_file < TIMER_PERIOD_S / 5, f"{per_file * 1000:.0f} ms a file: the update waits for the timer")
    return COUNT / seconds


def kill_and_restart(nginx, pace, seed):
    rng = random.Random(seed)
    install = installation_with_launcher()
    program = install.path("Launcher.exe")
    seen = len(nginx.requests())
    started = start_launcher(program, install.dir)
    dialog()
    # Late enough that files finished well before the kill must be in the list.
    time.sleep(rng.uniform(min(3.0, COUNT / pace * 0.4), COUNT / pace * 0.85))
    subprocess.run([world.WINE64, "taskkill", "/f", "/pid", str(started.pid)],
                   env=world.wine_environment(os.environ["WINEPREFIX"]), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=True)
    started.wait(WAIT)
    winprobe.wait_gone(title="Varnobee\u66f4\u65b0", timeout=WAIT)

    listed = check_listed_whole(install, f"after the kill (seed {seed})")
    first = fetched(nginx, seen)
    print(f"seed {seed}: {len(first)} files fetched before the kill, {len(listed)} listed")

    seen = len(nginx.requests())
    run_whole(install)
    listed = check_listed_whole(install, f"after the restart (seed {seed})")
    equal(len(listed), COUNT, "every file listed after the restart")
    again = set(first) & set(fetched(nginx, seen))
    # Files finished within the interval before the kill, at the pace of a whole run, with
    # room for one more interval on a busy machine, and the downloads running at the kill
    # (nginx logs a small file as sent whole although the launcher never got to keep it).
    bound = int(pace * LIST_INTERVAL_S * 1.5) + 3 + CONNECTIONS
    print(f"seed {seed}: {len(again)} files fetched again (bound {bound})")
    check(len(again) <= bound, f"{len(again)} files fetched again, more than {bound}")
    check(len(again) < len(first) or len(first) <= bound, "the list kept nothing of the first run")


if __name__ == "__main__":
    serve_release(WWW, {name_of(i): body_of(i) for i in range(COUNT)})
    server = world.Nginx(WORK, root=WWW)
    seeds = [int(time.time()) % 10000 + k for k in range(3)]
    pace = {}
    try:
        run_scenarios([
            ("a full run of many files", lambda: pace.setdefault("files_per_s", full_run(server))),
        ] + [
            (f"killed and restarted, seed {seed}", lambda seed=seed: kill_and_restart(server, pace["files_per_s"], seed))
            for seed in seeds
        ])
    finally:
        server.stop()
