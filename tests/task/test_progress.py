#!/usr/bin/env python3
"""The progress bar's arithmetic, read off the real bar at points the server holds still.

Position = ((received bytes >> 10) + done KiB) * 100 / total KiB in 64 bits, at most 100, and
never below a position already shown.
  - totals 300 KiB, one file of 100 KiB done and 150 KiB of the next received: 83;
  - a file listed as 2048 bytes: 2047 bytes received count as 1 KiB (50, not 99); 1310 KiB
    received fill the bar, and 1311 KiB (whose 32-bit product once wrapped the bar back to 14)
    keep it full; the received length, not the listed one, goes into the local list; the end
    shows 100.
"""

from task_world import (VERSION_LIST_PATH, Installation, SOURCE_LAUNCHER, WORK, close_dialog, controls, dialog,
                        equal, http_script, run_scenarios, settle, start_launcher, wait_end, wait_progress)

Reply = http_script.Reply
KIB = 1024


def run(listing, files, holds):
    """Runs the launcher over `listing`; `holds` is (path, offset, expected position) in the
    order the server reaches them. Answers the installation after the end."""
    install = Installation()
    program = install.path("Launcher.exe")
    with open(SOURCE_LAUNCHER, "rb") as src, open(program, "wb") as dst:
        dst.write(src.read())
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply("".join(f"{n} v1 {s}\n" for n, s in listing).encode("ascii")))
        for name, data in files.items():
            server.route("/WIN/" + name, Reply(data, pauses=[o for p, o, _ in holds if p == name]))
        started = start_launcher(program, WORK)
        dialog()
        for name, offset, position in holds:
            server.wait_paused("/WIN/" + name, offset)
            wait_progress(position)
            # The bar stays there while the server holds still: a later tick moves it neither
            # back nor on.
            settle(4)
            _, progress = controls(dialog())[:2]
            equal(progress["progress_pos"], position, f"the bar at {offset} bytes of {name}")
            server.resume("/WIN/" + name)
        wait_end()
        equal(close_dialog(started), 0, "exit code")
    return install


def part_of_second_file():
    run([("first.pak", 100 * KIB), ("second.pak", 200 * KIB)],
        {"first.pak": b"f" * (100 * KIB), "second.pak": b"s" * (200 * KIB)},
        [("second.pak", 150 * KIB, 83)])


def file_larger_than_listed():
    # One KiB more than the last hold: the position of a file still running. The tick that
    # sees a file complete goes on to the end at once, so no later position stays on the bar.
    size = 1312 * KIB
    install = run([("big.pak", 2048)], {"big.pak": b"b" * size},
                  [("big.pak", 2047, 50), ("big.pak", 1310 * KIB, 100), ("big.pak", 1311 * KIB, 100)])
    equal(install.local_list(), [("big.pak", "v1", size)], "received size recorded")


if __name__ == "__main__":
    run_scenarios([
        ("300/100/150 gives 83", part_of_second_file),
        ("a file larger than listed", file_larger_than_listed),
    ])
