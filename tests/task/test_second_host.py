#!/usr/bin/env python3
"""A second update host, with the launcher built for two (LAUNCHER_UPDATE_HOST
"127.0.0.1;127.0.0.2", LauncherTwoHosts.exe): the first host fails in each way that another
host can mend, nginx on the second serves the release, and the update ends as if the first
had never been asked. HOST_CASES names the cases a run takes:

  - refused: nothing listens on the first host;
  - status_503: the first host answers 503 to everything; after its first answer it is not
    asked again;
  - missing_file: the first host serves the list and all files but one, which it answers
    with 404; that file, and every one started after it, comes from the second host;
  - two_at_once: the first host serves the list and all files but the first two, which it
    answers 404 and 503, slowly, so that both downloads have started on it when the first
    of them fails; the second failure names the first host again, not the second that has
    taken over, and both files come from the second host;
  - time_limit: the first host accepts and never answers: the second takes over once the
    header's time limit (30 s) has passed.
"""

import os
import time

from task_world import (VERSION_LIST_PATH, WAIT, WORK, Installation, check, close_dialog, equal, http_script,
                        launcher_bytes, run_scenarios, start_launcher, wait_end, world)

Reply = http_script.Reply
LIMIT = 30.0  # the header's time limit (net/download_result.h)
FILES = {f"data/f{i:02d}.pak": bytes((i * 7 + k) % 253 for k in range(3000)) for i in range(20)}
MISSING = "data/f10.pak"
# The first two in plan order, started side by side; each failure's status line takes a
# second and more to arrive.
AT_ONCE = {"data/f00.pak": "404 Not Found", "data/f01.pak": "503 Service Unavailable"}
SLOW_HEADER = 0.1
LISTING = "".join(f"{name} v1 {len(data)}\n" for name, data in FILES.items()).encode()


def second_host(name):
    """nginx on 127.0.0.2:80 with the whole release; its log names each request's path."""
    www = os.path.join(WORK, f"www-{name}")
    for file_name, data in list(FILES.items()) + [("version_list.txt", LISTING)]:
        path = os.path.join(www, "WIN", *file_name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return world.Nginx(WORK, root=www, listen=("127.0.0.2:80",), name=f"nginx-{name}",
                       log_format="$status \"$request\"")


def served_by(nginx):
    paths = []
    for line in nginx.requests():
        status, request = line.split(" ", 1)
        if status == "200":
            paths.append(request.strip('"').split(" ")[1].split("127.0.0.2", 1)[-1])
    return paths


def first_host(case):
    if case == "refused":
        return None
    server = http_script.ScriptedServer(host="127.0.0.1", keep_alive=True, hold_timeout=LIMIT + 60)
    if case == "status_503":
        server.route(VERSION_LIST_PATH, Reply(b"busy\n", status="503 Service Unavailable"))
        for name in FILES:
            server.route("/WIN/" + name, Reply(b"busy\n", status="503 Service Unavailable"))
    elif case == "missing_file":
        server.route(VERSION_LIST_PATH, Reply(LISTING))
        for name, data in FILES.items():
            if name != MISSING:
                server.route("/WIN/" + name, Reply(data))
    elif case == "two_at_once":
        server.route(VERSION_LIST_PATH, Reply(LISTING))
        for name, data in FILES.items():
            status = AT_ONCE.get(name)
            server.route("/WIN/" + name, Reply(b"gone\n", status=status, header_pace=SLOW_HEADER) if status
                         else Reply(data))
    elif case == "time_limit":
        server.route(VERSION_LIST_PATH, Reply(LISTING, silent=True))
    return server


def run_case(case):
    nginx = second_host(case)
    first = first_host(case)
    try:
        install = Installation(case)
        install.write("Launcher.exe", launcher_bytes())
        began = time.monotonic()
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end(timeout=LIMIT + WAIT * 2)
        elapsed = time.monotonic() - began
        equal(close_dialog(started), 0, "exit code")
        asked_first = first.paths() if first else []
        from_second = served_by(nginx)
    finally:
        if first:
            first.stop()
        nginx.stop()

    equal(sorted(install.local_list() or []), sorted((n, "v1", len(d)) for n, d in FILES.items()), "the local list")
    for name, data in FILES.items():
        equal(install.read(name), data, f"bytes of {name}")
    print(f"    {case}: {elapsed:.1f} s; first host asked {len(asked_first)} times, second served {len(from_second)}")
    if case in ("refused", "status_503", "time_limit"):
        equal(asked_first, [VERSION_LIST_PATH] if first else [], "what the first host was asked")
        equal(sorted(from_second), sorted(["/WIN//version_list.txt"] + ["/WIN/" + n for n in FILES]),
              "the second host served the list and every file")
    if case == "missing_file":
        equal(asked_first.count("/WIN/" + MISSING), 1, "the missing file asked of the first host once")
        check("/WIN/" + MISSING in from_second, "the missing file came from the second host")
        check("/WIN//version_list.txt" not in from_second, "the list came from the first host")
        equal(sorted(set(asked_first[1:]) | set(from_second)), sorted("/WIN/" + n for n in FILES),
              "every file asked of one host or the other")
        # Files started after the 404 (all beyond the first eight at once, in plan order) all go
        # to the second host: at most the downloads already running finish on the first.
        check(len(asked_first) - 1 <= list(FILES).index(MISSING) + 8, f"the first host was asked again: {asked_first}")
    if case == "two_at_once":
        for name in AT_ONCE:
            equal(asked_first.count("/WIN/" + name), 1, f"{name} asked of the first host once")
            check("/WIN/" + name in from_second, f"{name} came from the second host")
        check("/WIN//version_list.txt" not in from_second, "the list came from the first host")
    if case == "time_limit":
        check(LIMIT - 1 <= elapsed <= LIMIT + WAIT, f"{elapsed:.1f} s: the second host took over after the limit")


if __name__ == "__main__":
    chosen = os.environ.get("HOST_CASES", "refused status_503 missing_file two_at_once time_limit").split()
    run_scenarios([(name, lambda name=name: run_case(name)) for name in chosen])
