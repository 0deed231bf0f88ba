#!/usr/bin/env python3
"""The status line's pace, read off the real window while the launcher fetches many small
files from nginx faster than one every 100 ms, enough of them that the run lasts for a good
many paced texts however quickly each file comes: the line's text is watched as fast as Wine
lets another process poll it (winprobe watch-text). A text shows at once when the one before
has been on the line for 100 ms; a text that comes sooner waits for those 100 ms to pass at
a job's end, or for the next 250 ms timer tick. So, bounding each gap from above by the
watch's own timing (the latest the earlier text can have appeared and the earliest the next
one can have been seen), less a tick of the system's clock:
  - a text that replaced the one before sooner than 100 ms after it did so at a timer tick:
    two such early replacements are a timer period apart, with room for a late tick;
  - the line changes at most about fourteen times in any second (ten paced texts and four
    ticks), with room for a busy machine;
  - the pace was put to the test: the files came faster than the line may change, so that
    fewer "Downloading" texts were shown than files fetched;
  - the end's text shows at once, whatever the pace: the run ends with it.
"""

import os

from task_world import (DOWNLOADING, END, IDC_STATUS, TITLE, WORK, check, close_dialog, dialog, equal,
                        installation_with_launcher, run_scenarios, serve_release, start_launcher, wait_end, winprobe,
                        world)

WWW = os.path.join(WORK, "www")
COUNT = 2000
SIZE = 2560
PACE_MS = 100.0
TIMER_MS = 250.0
# GetTickCount64, which the window's pace reads, moves in steps of the system's tick.
CLOCK_STEP_MS = 16.0
# A timer tick that the busy dialog's thread takes late comes closer to the next one, which
# keeps its time: on a loaded machine two early texts came less than 150 ms apart. Without the
# pace the early texts follow each other within milliseconds, far inside what is left.
LATE_TICK_MS = 200.0
MOST_PER_SECOND = 20


def name_of(i):
    return f"data/file{i:04d}.pak"


def body_of(i):
    return bytes((i + k) % 251 for k in range(SIZE))


def status_keeps_its_pace():
    install = installation_with_launcher()
    started = start_launcher(install.path("Launcher.exe"), install.dir)
    dialog()
    watched = winprobe.watch_text(TITLE, IDC_STATUS, seconds=120)
    wait_end()
    equal(close_dialog(started), 0, "exit code")
    changes = watched()
    equal(changes[-1]["text"], END, "the last text is the end's")
    # Every replacement seen whole (the first text may have been on the line long before the
    # watch began) but the end's, which shows at once.
    paced = changes[1:-1]
    early = [later for earlier, later in zip(paced, paced[1:])
             if later["by_ms"] - earlier["after_ms"] < PACE_MS - CLOCK_STEP_MS]
    downloading = [c for c in paced if c["text"].startswith(DOWNLOADING)]
    print(f"{len(changes)} texts seen, {len(downloading)} of them for the {COUNT} files, {len(early)} early")
    check(len(downloading) >= 5, f"only {len(downloading)} downloading texts were seen")
    check(len(downloading) < COUNT / 2, f"{len(downloading)} texts for {COUNT} files: the pace was never needed")
    for first, second in zip(early, early[1:]):
        check(second["by_ms"] - first["after_ms"] >= TIMER_MS - LATE_TICK_MS,
              f"{first['text']!r} and {second['text']!r} both came early, within one timer period")
    for k, change in enumerate(paced):
        within = [c for c in paced[k:] if c["after_ms"] < change["by_ms"] + 1000.0]
        check(len(within) <= MOST_PER_SECOND, f"{len(within)} texts within a second from {change['text']!r}")
    for i in range(COUNT):
        equal(install.read(name_of(i)), body_of(i), f"{name_of(i)} whole")


if __name__ == "__main__":
    serve_release(WWW, {name_of(i): body_of(i) for i in range(COUNT)})
    server = world.Nginx(WORK, root=WWW)
    try:
        run_scenarios([("the status line keeps its 100 ms pace", status_keeps_its_pace)])
    finally:
        server.stop()
    print("ok")
