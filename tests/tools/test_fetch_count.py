#!/usr/bin/env python3
"""make-version-list's summary against --previous counts what a launcher of this source
fetches: for two releases made by the real tool (a 20 MiB file with three blocks changed far
apart, a small file changed, a new one, and one left alone), the summary's "fetches N files, B
bytes" is held to the body bytes nginx served to the real launcher under Wine, which updated an
installation of the first release to the second: within 10 %, and the same number of files.
Once unsigned with the plain launcher, once signed with the launcher built with the test key
(which patches only from a map the signed record vouches for)."""

import os
import random
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "task"))

from task_world import (WORK, Installation, check, close_dialog, equal, launcher_bytes,  # noqa: E402
                        run_scenarios, start_launcher, wait_end, world)
import served_names  # noqa: E402

TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
KEY = os.path.join(world.build_dir(), "test-keys", "release.pem")
SIGNED_LAUNCHER = os.path.join(world.build_dir(), "bin", "LauncherSigned.exe")
BIG = 20 * 1024 * 1024 + 4321
CHANGED_AT = (1 * 1024 * 1024 + 17, 9 * 1024 * 1024 + 5, 17 * 1024 * 1024 + 999)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def publish(build, name, *options):
    """The real tool on `build`; answers the web root and the tool's summary."""
    out = os.path.join(WORK, name)
    done = subprocess.run([TOOL, *options, build, out], capture_output=True, text=True, timeout=300)
    check(done.returncode == 0, f"make-version-list {' '.join(options)}: {done.stderr}")
    return out, done.stdout


def served_bytes(nginx, root):
    """(the game files asked for, by listed name, body bytes of every answer nginx logged)."""
    answers = [line.split('"')[1:3] for line in nginx.requests()]
    names = served_names.digest_names(root)
    targets = [names.get(t, t) for t in (request.split(" ")[1].replace("http://127.0.0.1", "") for request, _ in answers)]
    files = {t for t in targets if not t.startswith("/BLOCKMAP/")
             and not t.endswith(("/version_list.txt", "/version_list.txt.sig", "/version_list.txt.paths"))}
    return files, sum(int(rest.split()[1]) for _, rest in answers)


def update(install, root, name):
    nginx = world.Nginx(WORK, root=root, name=name)
    try:
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        equal(close_dialog(started), 0, f"{name}: exit code")
        return served_bytes(nginx, root)
    finally:
        nginx.stop()


def summary_matches_what_nginx_served(signed):
    signing = ("--sign", KEY) if signed else ()
    kind = "signed" if signed else "unsigned"
    noise = random.Random(7)
    big = bytearray(noise.randbytes(BIG))
    build = os.path.join(WORK, f"build-{kind}")
    write(os.path.join(build, "data", "big.pak"), bytes(big))
    write(os.path.join(build, "data", "small.txt"), noise.randbytes(3000))
    write(os.path.join(build, "data", "kept.txt"), noise.randbytes(4000))
    r1, _ = publish(build, f"r1-{kind}", *signing)

    for at in CHANGED_AT:
        big[at] ^= 0xFF
    write(os.path.join(build, "data", "big.pak"), bytes(big))
    write(os.path.join(build, "data", "small.txt"), noise.randbytes(3000))
    write(os.path.join(build, "data", "new.txt"), noise.randbytes(5000))
    r2, summary = publish(build, f"r2-{kind}", *signing, "--previous", r1)
    counted = re.search(r"fetches (\d+) files?, (\d+) bytes", summary)
    check(counted, f"the summary's count: {summary}")
    files, counted_bytes = int(counted.group(1)), int(counted.group(2))

    install = Installation(f"install-{kind}")
    install.write("Launcher.exe", launcher_bytes(source=SIGNED_LAUNCHER) if signed else launcher_bytes())
    update(install, r1, f"nginx-r1-{kind}")
    with open(os.path.join(r1, "WIN", "data", "big.pak"), "rb") as f:
        equal(install.read("data/big.pak"), f.read(), "release 1 installed")
    fetched_files, served = update(install, r2, f"nginx-r2-{kind}")
    equal(install.read("data/big.pak"), bytes(big), "release 2's big.pak")
    print(f"{kind}: summary: {files} files, {counted_bytes} bytes; nginx served {len(fetched_files)} files, "
          f"{served} body bytes (map, list and record included)")
    equal(files, 3, "files the summary counts (big.pak, small.txt, new.txt)")
    equal(len(fetched_files), files, f"files the launcher asked for: {sorted(fetched_files)}")
    check(abs(served - counted_bytes) <= 0.1 * served,
          f"summary {counted_bytes} bytes, nginx served {served}: more than 10 % apart")
    # The whole file would be 20 MiB: the count is the patch's, not the file's.
    check(counted_bytes < BIG // 10, f"the count {counted_bytes} is a patch's, far below the file's {BIG}")


if __name__ == "__main__":
    run_scenarios([(f"summary_matches_what_nginx_served_{kind}",
                    lambda signed=signed: summary_matches_what_nginx_served(signed))
                   for kind, signed in (("unsigned", False), ("signed", True))])
    print("ok")
