#!/usr/bin/env python3
"""Hostile and broken servers against the real Launcher.exe under Wine, as a table: what the
player sees (the error box's text, or the end of the update) and how soon.

The cases that wait for a time limit keep the product's 30 s; each of them is a test of its
own (HOSTILE_CASES names the cases a run takes), so that they run side by side.

  - a connection that is never accepted, a server that accepts and says nothing, a header
    sent a byte a second, a body that stalls: the timeout box, after about 30 s;
  - a keep-alive server that holds the connection after the whole body: the update ends at
    once, without waiting for the close;
  - a length field after an "X-Original-Content-Length": the real field counts, the file is
    whole; two length fields that disagree: the invalid-response box;
  - a version list announced above 16 MiB: the invalid-response box, before anything else.
"""

import os
import socket
import time

from task_world import (END, ERROR_CAPTION, INVALID_RESPONSE, TIMEOUT, VERSION_LIST_PATH, WAIT, Installation, check,
                        close_dialog, equal, error_box, http_script, launcher_bytes, run_scenarios, start_launcher,
                        wait_status, winprobe)

LIMIT = 30.0  # the product's time limits (net/download_result.h)
GAME = bytes(range(256)) * 48  # 12 KiB
LIST = f"data/a.pak v1 {len(GAME)}\n".encode()


class QueueFull:
    """127.0.0.1:80 listening with a queue of one, which a first client fills: the launcher's
    connection attempt is never answered."""

    def __enter__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 80))
        self.listener.listen(0)
        self.filler = socket.create_connection(("127.0.0.1", 80), timeout=5)
        return self

    def __exit__(self, *exc):
        self.filler.close()
        self.listener.close()
        return False


# name: (routes for the scripted server, or None for the full queue; the box's text or None
# for a finished update; (earliest, latest) seconds from the start to the box or the end)
CASES = {
    "never_accepted": (None, TIMEOUT, (LIMIT - 1, LIMIT + 20)),
    "silent": ({VERSION_LIST_PATH: http_script.Reply(LIST, silent=True)}, TIMEOUT, (LIMIT - 1, LIMIT + 20)),
    "header_trickle": ({VERSION_LIST_PATH: http_script.Reply(LIST, header_pace=1.0)}, TIMEOUT,
                       (LIMIT - 1, LIMIT + 20)),
    "body_stalls": ({VERSION_LIST_PATH: http_script.Reply(LIST),
                     "/WIN/data/a.pak": http_script.Reply(GAME, pauses=[4096])}, TIMEOUT, (LIMIT - 1, LIMIT + 20)),
    "keep_alive": ({VERSION_LIST_PATH: http_script.Reply(LIST, keep_open=True),
                    "/WIN/data/a.pak": http_script.Reply(GAME, keep_open=True)}, None, (0, LIMIT - 10)),
    "other_length_field": ({VERSION_LIST_PATH: http_script.Reply(LIST),
                            "/WIN/data/a.pak": http_script.Reply(GAME, headers=["X-Original-Content-Length: 1024"])},
                           None, (0, LIMIT - 10)),
    "conflicting_lengths": ({VERSION_LIST_PATH: http_script.Reply(LIST, headers=[f"Content-Length: {len(LIST) + 1}"])},
                            INVALID_RESPONSE, (0, LIMIT - 10)),
    "list_too_large": ({VERSION_LIST_PATH: http_script.Reply(LIST, length=16 * 1024 * 1024 + 1)}, INVALID_RESPONSE,
                       (0, LIMIT - 10)),
}


def run_case(name):
    routes, text, (earliest, latest) = CASES[name]
    install = Installation(name)
    install.write("Launcher.exe", launcher_bytes())
    install.write_list([])
    server = QueueFull() if routes is None else http_script.ScriptedServer(hold_timeout=LIMIT + 60)
    with server:
        for path, reply in (routes or {}).items():
            server.route(path, reply)
        began = time.monotonic()
        launcher = start_launcher(install.path("Launcher.exe"), install.dir)
        if text is None:
            wait_status(END, timeout=latest + WAIT)
            elapsed = time.monotonic() - began
            equal(install.read("data/a.pak"), GAME, f"{name}: the file, whole")
            equal(install.local_list(), [("data/a.pak", "v1", len(GAME))], f"{name}: the local list")
            equal(close_dialog(launcher), 0, f"{name}: exit code")
        else:
            box = error_box(timeout=latest + WAIT)
            elapsed = time.monotonic() - began
            equal(box["text"], text, f"{name}: the error box")
            check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
            equal(launcher.wait(WAIT), 0, f"{name}: exit code")
            check(not install.exists("data/a.pak"), f"{name}: nothing stored in place of the file")
    print(f"    {name}: {elapsed:.1f} s", flush=True)
    check(earliest <= elapsed <= latest, f"{name}: {elapsed:.1f} s, expected {earliest} to {latest}")


if __name__ == "__main__":
    chosen = os.environ.get("HOSTILE_CASES", " ".join(CASES)).split()
    run_scenarios([(name, lambda name=name: run_case(name)) for name in chosen])
