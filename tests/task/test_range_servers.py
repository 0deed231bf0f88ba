#!/usr/bin/env python3
"""Block patches and the repair through every common static server, with the real
Launcher.exe under Wine and trees made by the real make-version-list: nginx with the guide's
block, lighttpd with the guide's configuration (which ignores Range on an HTTP/1.0 request,
so ranges go out as HTTP/1.1), and Apache httpd. For each server, from its access log:

  - a full update of an empty installation fetches each file whole, once;
  - a block patch of a 32 MiB file with 1 % of its 64 KiB blocks changed is answered with 206
    ranges only, which add up to at most 2 % of the file, besides the map;
  - /repair of that file with one block damaged in place fetches the map and that block's
    range, and the file is whole again.

Each run prints what it fetched, for the guide's figures.
"""

import os
import subprocess
import sys

from task_world import (WAIT, WORK, Installation, check, close_dialog, equal, launcher_bytes, noise,
                        run_scenarios, start_launcher, wait_end, world)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
import apache  # noqa: E402
import guide_config  # noqa: E402
import lighttpd  # noqa: E402
import served_names  # noqa: E402

TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
BLOCK = 64 * 1024
SIZE = 32 * 1024 * 1024
SMALL = b"a small file beside the large one\n" * 100


OLD = noise(SIZE, 7)
# 1 % of the 512 blocks, five of them, far enough apart that no two ranges are joined.
CHANGED = [37, 120, 233, 341, 470]
NEW = bytearray(OLD)
for block in CHANGED:
    NEW[block * BLOCK:(block + 1) * BLOCK] = noise(BLOCK, 1000 + block)
NEW = bytes(NEW)


def publish(name, big):
    build = os.path.join(WORK, f"build-{name}")
    os.makedirs(os.path.join(build, "data"), exist_ok=True)
    with open(os.path.join(build, "data", "big.pak"), "wb") as f:
        f.write(big)
    with open(os.path.join(build, "data", "small.txt"), "wb") as f:
        f.write(SMALL)
    out = os.path.join(WORK, f"www-{name}")
    result = subprocess.run([TOOL, build, out], capture_output=True, text=True, timeout=240)
    check(result.returncode == 0, f"make-version-list: {result.stderr}")
    return out


class Server:
    """One of the three servers over a tree; answers() reads (target, status, bytes) from its
    log once it has stopped (lighttpd writes its log out only then)."""

    def __init__(self, kind, root, name):
        self.kind = kind
        # The files and maps come from their digest paths: the log is read in listed names.
        self.names = served_names.digest_names(root)
        os.makedirs(os.path.join(WORK, "empty-root"), exist_ok=True)
        if kind == "nginx":
            self.server = world.Nginx(WORK, root=root, server_block=guide_config.nginx_server_body(root), name=name)
        elif kind == "lighttpd":
            self.server = lighttpd.Lighttpd(WORK, root=os.path.join(WORK, "empty-root"),
                                            extra_config=guide_config.lighttpd_config(root), name=name)
        else:
            self.server = apache.Apache(WORK, root=root, name=name)

    def answers(self):
        self.server.stop()
        found = []
        for line in self.server.requests():
            parts = line.split('"')
            if self.kind == "apache":
                status, request, size = parts[0].strip(), parts[1], parts[2].split()[0]
            else:
                request, (status, size) = parts[1], parts[2].split()[:2]
            target = request.split(" ")[1].replace("http://127.0.0.1", "")
            found.append((self.names.get(target, target), int(status), 0 if size == "-" else int(size)))
        return found


def run(install, server, arguments=""):
    started = start_launcher(install.path("Launcher.exe"), install.dir, arguments)
    try:
        wait_end(timeout=WAIT * 2)
        equal(close_dialog(started), 0, "exit code")
    finally:
        started.stop()
    return server.answers()


def of(answers, target):
    return [(status, size) for t, status, size in answers if t == target]


def through(kind):
    def scenario():
        first, second = publish(f"{kind}-1", OLD), publish(f"{kind}-2", NEW)
        with open(os.path.join(second, "BLOCKMAP", "data", "big.pak"), "rb") as f:
            map_size = len(f.read())
        install = Installation(f"install-{kind}")
        install.write("Launcher.exe", launcher_bytes())
        install.write_list([])

        answers = run(install, Server(kind, first, f"{kind}-full"))
        equal(of(answers, "/WIN/data/big.pak"), [(200, SIZE)], f"{kind}, full update: big.pak whole, once")
        equal(of(answers, "/WIN/data/small.txt"), [(200, len(SMALL))], f"{kind}, full update: small.txt")
        full = sum(size for _, _, size in answers)
        equal(install.read("data/big.pak"), OLD, f"{kind}, full update: big.pak")

        answers = run(install, Server(kind, second, f"{kind}-patch"))
        ranges = of(answers, "/WIN/data/big.pak")
        check(ranges and all(status == 206 for status, _ in ranges), f"{kind}, patch: ranges only: {ranges}")
        fetched = sum(size for _, size in ranges)
        check(fetched <= SIZE * 2 // 100, f"{kind}, patch: {fetched} bytes of ranges, at most 2 % expected")
        equal(of(answers, "/BLOCKMAP/data/big.pak"), [(200, map_size)], f"{kind}, patch: the map once")
        equal(install.read("data/big.pak"), NEW, f"{kind}, patch: big.pak")
        check(not install.exists("data/big.pak.part") and not install.exists("data/big.pak.ptag"),
              f"{kind}, patch: the part and its record are gone")

        damaged = bytearray(NEW)
        damaged[300 * BLOCK + 5] ^= 0xFF
        install.write("data/big.pak", bytes(damaged))
        answers = run(install, Server(kind, second, f"{kind}-repair"), "/repair")
        repaired = of(answers, "/WIN/data/big.pak")
        check(repaired and all(status == 206 for status, _ in repaired), f"{kind}, repair: ranges only: {repaired}")
        check(sum(size for _, size in repaired) <= 5 * BLOCK, f"{kind}, repair: {repaired}")
        equal(install.read("data/big.pak"), NEW, f"{kind}, repair: big.pak")
        print(f"{kind}: full update {full} bytes; block patch {fetched} bytes in {len(ranges)} ranges "
              f"({100.0 * fetched / SIZE:.2f} % of {SIZE}) + map {map_size}; "
              f"repair {sum(size for _, size in repaired)} bytes in {len(repaired)} ranges + map", flush=True)
    return scenario


if __name__ == "__main__":
    run_scenarios([(kind, through(kind)) for kind in ("lighttpd", "apache", "nginx")])
