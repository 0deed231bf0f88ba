#!/usr/bin/env python3
"""Several downloads at once over kept connections, with the real Launcher.exe under Wine
(LAUNCHER_CONNECTIONS 8). PARALLEL_CASES names the cases a run takes:

  - many_at_once: 300 files from nginx, whose log gives each request's connection and its
    number on it: every file whole and listed, the requests spread over several connections
    at once (their runs in the log interleave), each connection carrying many requests, and
    no more connections than downloads that may run at once allow;
  - one_fails: while a large file and a smaller one are held half-way and the small files
    have finished, another download is reset: the box shows that download's error, the held
    ones stop at once (the large file's part and its record stay for the next run, the
    smaller one's part goes), and the finished files are listed;
  - http10_close: a server that speaks HTTP/1.0 only and closes after each answer: every
    file whole and listed, each on a connection of its own, none asked for twice;
  - idle_close: a keep-alive server that closes a connection after three answers, just as the
    launcher sends the next request on it: that request is sent once more on a new
    connection, no box, every file whole and listed and answered once.
"""

import os
import time

from task_world import (DOWNLOAD_ERROR, ERROR_CAPTION, VERSION_LIST_PATH, WAIT, WORK, check, close_dialog, equal,
                        error_box, http_script, installation_with_launcher, run_scenarios, serve_release, start_launcher,
                        wait_end, winprobe, world)

Reply = http_script.Reply
CONNECTIONS = 8  # LAUNCHER_CONNECTIONS of Launcher.exe
STOP_BOUND_S = 10.0  # a stopped download ends at once; the idle limit (30 s) ends it anyway


def body_of(i, size):
    return bytes((i * 31 + k) % 251 for k in range(size))


def listing(files):
    return "".join(f"{name} v1 {len(data)}\n" for name, data in files.items()).encode()


def check_whole_and_listed(install, files, what):
    equal(sorted(install.local_list() or []), sorted((n, "v1", len(d)) for n, d in files.items()),
          f"{what}: the local list")
    for name, data in files.items():
        equal(install.read(name), data, f"{what}: bytes of {name}")


def run_to_end(install):
    started = start_launcher(install.path("Launcher.exe"), install.dir)
    wait_end(timeout=WAIT * 2)
    equal(close_dialog(started), 0, "exit code")


def many_at_once():
    files = {f"data/p{i // 50}/f{i:03d}.pak": body_of(i, 2560) for i in range(300)}
    www = os.path.join(WORK, "www-many")
    serve_release(www, files)
    nginx = world.Nginx(WORK, root=www, name="nginx-many", log_format="$connection $connection_requests $status \"$request\"")
    try:
        install = installation_with_launcher("many")
        run_to_end(install)
        check_whole_and_listed(install, files, "many at once")
        lines = [line.split(" ", 3) for line in nginx.requests()]
    finally:
        nginx.stop()

    game = [(int(c), int(n)) for c, n, status, request in lines if "/WIN/data/" in request and status == "200"]
    equal(len(game), len(files), "game-file requests answered")
    spans = {}
    for index, (connection, _) in enumerate(game):
        first, _ = spans.get(connection, (index, index))
        spans[connection] = (first, index)
    busiest = sorted((n for _, n in game), reverse=True)
    print(f"    {len(spans)} connections; most requests on one: {busiest[0]}")
    check(2 <= len(spans) <= 2 * CONNECTIONS, f"{len(spans)} connections for {len(files)} files")
    check(busiest[0] >= len(files) // (2 * CONNECTIONS), f"at most {busiest[0]} requests on a connection")
    overlapping = sum(1 for a in spans for b in spans
                      if a < b and spans[a][0] < spans[b][1] and spans[b][0] < spans[a][1])
    check(overlapping >= 1, f"no two connections in use at once: {spans}")


def one_fails():
    big = body_of(1, 2 * 1024 * 1024)  # large enough to keep its part (net/part_record.h)
    held = body_of(2, 100000)
    small = {f"s{i}.pak": body_of(10 + i, 3000) for i in range(4)}
    files = {"big.pak": big, "held.pak": held, **small, "bad.pak": body_of(3, 20000)}
    install = installation_with_launcher("fails")
    with http_script.ScriptedServer(keep_alive=True) as server:
        server.route(VERSION_LIST_PATH, Reply(listing(files)))
        server.route("/WIN/big.pak", Reply(big, pauses=[1024 * 1024]))
        server.route("/WIN/held.pak", Reply(held, pauses=[50000]))
        server.route("/WIN/bad.pak", Reply(files["bad.pak"], pauses=[4000], end=(8000, http_script.RESET)))
        for name, data in small.items():
            server.route("/WIN/" + name, Reply(data))
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        for path, offset in (("/WIN/big.pak", 1024 * 1024), ("/WIN/held.pak", 50000), ("/WIN/bad.pak", 4000)):
            server.wait_paused(path, offset, timeout=WAIT)
        for name in small:
            server.wait_finished("/WIN/" + name, timeout=WAIT)
        # The two smaller ones (under 1 MiB) write their parts in the part folder, the large
        # one beside its target; the bytes sent may still be on their way into them.
        deadline = time.monotonic() + WAIT
        while sorted(size for _, size in install.staged_parts()) != [4000, 50000] and time.monotonic() < deadline:
            time.sleep(0.1)
        equal(sorted(size for _, size in install.staged_parts()), [4000, 50000],
              "the held small downloads' parts in the part folder")
        server.resume("/WIN/bad.pak")

        box = error_box()
        equal(box["text"], DOWNLOAD_ERROR.replace("%i", "10054"), "the box names the reset download")
        # The held downloads stop while the box is open: the smaller part is deleted by its
        # worker, which a process that simply ended would have left behind. Well within the
        # 30 s a silent server is given, after which the download would fail by itself.
        deadline = time.monotonic() + STOP_BOUND_S
        while install.staged_parts() and time.monotonic() < deadline:
            time.sleep(0.1)
        equal(install.staged_parts(), [], "the stopped download's part is deleted")
        check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
        equal(started.wait(WAIT), 0, "exit code")

    equal(sorted(install.local_list() or []), sorted((n, "v1", len(d)) for n, d in small.items()),
          "the finished files are listed, nothing else")
    for name, data in small.items():
        equal(install.read(name), data, f"bytes of {name}")
    for name in ("big.pak", "held.pak", "bad.pak", "held.pak.part", "bad.pak.part"):
        check(not install.exists(name), f"{name} is not in place")
    equal(install.read("big.pak.part"), big[:1024 * 1024], "the large file's part, kept")
    check(install.exists("big.pak.ptag"), "the large file's part record, kept")


def http10_close():
    files = {f"c/f{i:02d}.pak": body_of(i, 3000) for i in range(40)}
    install = installation_with_launcher("http10")
    with http_script.ScriptedServer(max_requests=100) as server:
        server.route(VERSION_LIST_PATH, Reply(listing(files)))
        for name, data in files.items():
            server.route("/WIN/" + name, Reply(data))
        run_to_end(install)
        paths = server.paths()
        connections = server.connection_of_request
    check_whole_and_listed(install, files, "HTTP/1.0 only")
    equal(sorted(paths[1:]), sorted("/WIN/" + n for n in files), "each file asked for once")
    equal(len(set(connections)), len(paths), "each request on a connection of its own")


def idle_close():
    files = {f"k/f{i:02d}.pak": body_of(i, 3000) for i in range(40)}
    install = installation_with_launcher("idle")
    with http_script.ScriptedServer(keep_alive=True, answers_per_connection=3) as server:
        server.route(VERSION_LIST_PATH, Reply(listing(files)))
        for name, data in files.items():
            server.route("/WIN/" + name, Reply(data))
        run_to_end(install)
        unanswered = list(server.unanswered)
        answered = list(server.finished)
        connections = server.connection_of_request
    check_whole_and_listed(install, files, "idle connections closed")
    print(f"    {len(unanswered)} requests met a closed connection; {len(set(connections))} connections")
    check(len(unanswered) >= 1, "no kept connection was reused")
    equal(sorted(answered), sorted([VERSION_LIST_PATH] + ["/WIN/" + n for n in files]), "each file answered once")


CASES = {"many_at_once": many_at_once, "one_fails": one_fails, "http10_close": http10_close,
         "idle_close": idle_close}

if __name__ == "__main__":
    chosen = os.environ.get("PARALLEL_CASES", " ".join(CASES)).split()
    run_scenarios([(name, CASES[name]) for name in chosen])
