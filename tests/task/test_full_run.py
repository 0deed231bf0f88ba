#!/usr/bin/env python3
"""A whole update, watched file by file.

The launcher is started from a folder outside the installation (its own folder is also the
current directory), so everything it writes must still land in the installation folder.
The scripted server stops every file half way until the test has read the window and the
local list at that point:
  - plan order: missing and changed files in server-list order, up-to-date ones skipped;
  - the directories of listed names exist before the first file is written;
  - the status line is "Downloading" followed by the decoded name ("%20" a space, "%e9" é);
  - the bar stands at ((received KiB + done KiB) * 100 / total KiB) and ends at 100;
  - the local list catches up with every finished file within its write interval: kept
    entries in place with the new version and the received size, new entries appended in
    plan order;
  - a file being replaced keeps its old content until its download is complete;
  - "tools/launcher.exe" and "bin/Launcher.exe" are ordinary files: no ".tmp", no restart;
  - the end: "End", Play enabled, the same process still running; closing gives exit 0.
"""

import os
import time

from task_world import (DOWNLOADING, VERSION_LIST_PATH, WAIT, WORK, Installation, check, dialog,
                        close_dialog, equal, http_script, launcher_bytes, start_launcher, wait_end,
                        wait_progress, wait_status)


def wait_list(install, expected, what):
    """The local list catches up with the finished files within its write interval."""
    deadline = time.monotonic() + WAIT
    while install.local_list() != expected and time.monotonic() < deadline:
        time.sleep(0.05)
    equal(install.local_list(), expected, what)


def body(seed, size):
    return bytes((seed * 31 + i * 7) % 251 for i in range(size))


def main():
    install = Installation()
    elsewhere = os.path.join(WORK, "elsewhere")
    os.makedirs(elsewhere)
    program = os.path.join(elsewhere, "Launcher.exe")
    with open(program, "wb") as f:
        f.write(launcher_bytes())

    install.write("keep.pak", b"K" * 3000)
    install.write("changed.pak", b"old" * 1000)
    install.write_list([("keep.pak", "v1", 3000), ("changed.pak", "v1", 3000),
                        ("gone.pak", "v1", 2048), ("local_only.pak", "v7", 10)])

    # (listed name, version, listed size, served body, local path)
    served = [
        ("changed.pak", "v2", 40960, body(1, 40960), "changed.pak"),
        ("dir/a%20b.pak", "v1", 20480, body(2, 30000), "dir/a b.pak"),  # larger than listed
        ("keep.pak", "v1", 3000, None, "keep.pak"),
        ("gone.pak", "v1", 8192, body(3, 8192), "gone.pak"),
        ("dir/sub/caf%e9.pak", "v3", 12288, body(4, 12288), "dir/sub/caf\u00e9.pak"),
        ("tools/launcher.exe", "v1", 4096, body(5, 4096), "tools/launcher.exe"),
        ("bin/Launcher.exe", "v1", 5120, body(6, 5120), "bin/Launcher.exe"),
    ]
    plan = [s for s in served if s[3] is not None]
    total_kib = sum(size >> 10 for _, _, size, _, _ in plan)

    expected_list = [("keep.pak", "v1", 3000), ("changed.pak", "v1", 3000), ("gone.pak", "v1", 2048),
                     ("local_only.pak", "v7", 10)]
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(
            "".join(f"{n} {v} {s}\n" for n, v, s, _, _ in served).encode("latin-1")))
        for name, _, _, data, _ in plan:
            half = (len(data) // 2) & ~1023 | 700
            server.route("/WIN/" + name, http_script.Reply(data, pauses=[half]))

        started = start_launcher(program, elsewhere)
        dialog()
        done_kib = 0
        for index, (name, version, _, data, local) in enumerate(plan):
            path = "/WIN/" + name
            half = (len(data) // 2) & ~1023 | 700
            server.wait_paused(path, half, timeout=WAIT)
            wait_status(DOWNLOADING + local)
            # The served "dir/a b.pak" is larger than listed, so the last files push the
            # computed position past 100, which the bar shows as full.
            position = ((half >> 10) + done_kib) * 100 // total_kib
            wait_progress(min(position & 0xFFFF, 100))
            wait_list(install, expected_list, f"local list while {name} downloads")
            if index == 0:
                for folder in ("dir", "dir/sub", "tools", "bin"):
                    check(os.path.isdir(install.path(folder)), f"{folder} created with the plan")
                equal(install.read("changed.pak"), b"old" * 1000, "changed.pak before its download completes")
            server.resume(path)
            server.wait_finished(path)

            done_kib += len(data) >> 10
            kept = next((i for i, e in enumerate(expected_list) if e[0] == name), None)
            if kept is None:
                expected_list.append((name, version, len(data)))
            else:
                expected_list[kept] = (name, version, len(data))

        window = wait_end()
        equal(window["pid"], started.pid, "the dialog's process (no restart)")
        equal(install.local_list(), expected_list, "local list at the end")
        for _, _, _, data, local in plan:
            equal(install.read(local), data, f"content of {local}")
        equal(install.read("keep.pak"), b"K" * 3000, "keep.pak untouched")
        equal(server.paths(), [VERSION_LIST_PATH] + ["/WIN/" + n for n, _, _, _, _ in plan],
              "requests in plan order")
        equal(sorted(os.listdir(elsewhere)), ["Launcher.exe"], "nothing written beside the program")
        check(not any(p.endswith(".tmp") for p in install.files()), "no .tmp file in the installation")
        equal(close_dialog(started), 0, "exit code after the close box")


if __name__ == "__main__":
    main()
    print("ok")
