#!/usr/bin/env python3
"""A launcher without a key holds each file of a list make-version-list made to its entry,
with the real Launcher.exe under Wine against the scripted server: a tag of the tool's form
(the first 32 hexadecimal digits of the file's SHA-256) names the file's bytes, and a body
that is not those bytes at exactly the listed size is refused before it takes the file's
place: the error box says the update failed, the installed file stays as it was, the local
list does not record it, and no part is left. A tag set by hand ("v1") names no bytes: such a
file is still taken at the length received.

  - a short body with a matching Content-Length (2,122 of 4,245 bytes);
  - a keep-alive server that sends each answer twice, so that the next request on a kept
    connection reads the previous file's answer first;
  - a file of release 1 under release 2's tag, of the same size, as a cache that kept the
    old bytes under the file's name hands it out.
"""

import hashlib

from task_world import (UPDATE_FAILED, VERSION_LIST_PATH, WAIT, Installation, check, equal,
                        http_script, launcher_bytes, run_scenarios, winprobe)
import launcher_run  # noqa: E402  (after task_world, which puts the harness on the path)


def tag_of(data):
    return hashlib.sha256(data).hexdigest()[:32]


def fresh_installation(name, entries=(), files=None):
    install = Installation(name)
    install.write("Launcher.exe", launcher_bytes())
    for relative, data in (files or {}).items():
        install.write(relative, data)
    install.write_list(list(entries))
    return install


def run_once(install):
    """One start of the launcher to its end or its error box (answered); the process ended."""
    result = launcher_run.run_update(install.dir, timeout=120)
    if result.finished:
        winprobe.close(launcher_run.TITLE, msgbox=False)
    try:
        equal(result.launcher.wait(WAIT), 0, "exit code")
    finally:
        result.launcher.stop()
    return result


def no_parts_left(install, name, what):
    check(not install.exists(name + ".part"), f"{what}: no part beside {name}")
    equal(install.staged_parts(), [], f"{what}: no part in the part folder")


def short_body():
    game = bytes(range(256)) * 16 + bytes(range(149))  # 4,245 bytes
    cut = game[:2122]
    # tag, then: refused (the box, nothing installed) or taken at the received length
    cases = [(tag_of(game), True), ("v1", False)]
    for tag, refused in cases:
        what = f"short body under tag {tag}"
        install = fresh_installation(f"short-{tag[:8]}")
        with http_script.ScriptedServer() as server:
            server.route(VERSION_LIST_PATH, http_script.Reply(f"data/a.pak {tag} {len(game)}\n".encode()))
            server.route("/WIN/data/a.pak", http_script.Reply(cut))
            result = run_once(install)
        if refused:
            equal(result.error, UPDATE_FAILED, f"{what}: the box")
            check(not install.exists("data/a.pak"), f"{what}: nothing installed under the name")
            equal(install.local_list(), [], f"{what}: nothing recorded")
            no_parts_left(install, "data/a.pak", what)
        else:
            check(result.finished, f"{what}: the update ends (error {result.error!r})")
            equal(install.read("data/a.pak"), cut, f"{what}: the bytes received")
            equal(install.local_list(), [("data/a.pak", "v1", len(cut))], f"{what}: recorded at the length received")


def answers_twice():
    what = "every answer sent twice"
    # Each file of its own size, so that the previous file's answer is told apart at once.
    files = {f"data/f{i:02}.pak": bytes([i]) * (3000 + 97 * i) for i in range(24)}
    install = fresh_installation("twice")
    with http_script.ScriptedServer(keep_alive=True, repeat_answers=True) as server:
        listing = "".join(f"{name} {tag_of(data)} {len(data)}\n" for name, data in files.items())
        server.route(VERSION_LIST_PATH, http_script.Reply(listing.encode()))
        for name, data in files.items():
            server.route("/WIN/" + name, http_script.Reply(data))
        result = run_once(install)
        connections = server.connection_of_request
    check(len(connections) > len(set(connections)), f"{what}: a kept connection carried a second request")
    equal(result.error, UPDATE_FAILED, f"{what}: the box")
    for name, data in files.items():
        if install.exists(name):
            equal(install.read(name), data, f"{what}: {name} as installed")
    for name, version, size in install.local_list():
        equal((version, size), (tag_of(files[name]), len(files[name])), f"{what}: {name} as recorded")
        equal(install.read(name), files[name], f"{what}: {name}, recorded, holds its bytes")


def old_bytes_under_the_new_tag():
    what = "release 1's bytes under release 2's tag"
    first = b"release one " * 400
    second = b"release two " * 400
    other = b"a file new in release two" * 50
    install = fresh_installation("stale", [("data/a.pak", tag_of(first), len(first))], {"data/a.pak": first})
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(
            f"data/a.pak {tag_of(second)} {len(second)}\ndata/b.pak {tag_of(other)} {len(other)}\n".encode()))
        server.route("/WIN/data/a.pak", http_script.Reply(first))
        server.route("/WIN/data/b.pak", http_script.Reply(other))
        result = run_once(install)
    equal(result.error, UPDATE_FAILED, f"{what}: the box")
    equal(install.read("data/a.pak"), first, f"{what}: the installed file stays")
    listed = dict((n, (v, s)) for n, v, s in install.local_list())
    equal(listed.get("data/a.pak"), (tag_of(first), len(first)), f"{what}: still recorded at release 1")
    no_parts_left(install, "data/a.pak", what)

    # The same list with the file's own bytes installs.
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(
            f"data/a.pak {tag_of(second)} {len(second)}\ndata/b.pak {tag_of(other)} {len(other)}\n".encode()))
        server.route("/WIN/data/a.pak", http_script.Reply(second))
        server.route("/WIN/data/b.pak", http_script.Reply(other))
        result = run_once(install)
    check(result.finished, f"{what}: the right bytes install (error {result.error!r})")
    equal(install.read("data/a.pak"), second, f"{what}: release 2's file")


if __name__ == "__main__":
    run_scenarios([
        ("short body", short_body),
        ("answers twice", answers_twice),
        ("old bytes under the new tag", old_bytes_under_the_new_tag),
    ])
