#!/usr/bin/env python3
"""Launcher.exe /repair: every listed file is read and held to its tag, and what differs is
fetched again. A release made by the real make-version-list (a small file, a text and a
large file with a block map) is installed as listed; then:
  - nothing damaged: /repair ends as an update does and fetches no file at all;
  - a cut file, a changed byte in the large file and a missing file: an ordinary start
    fetches only the missing one (the list calls the others current), /repair mends the
    other two, the large one by ranges (206) alone; every file ends equal to the served one;
  - a hand-made list (tags "v1", which say nothing of the bytes): /repair holds each file to
    its listed size, so a file cut short is fetched again and one of the right size is not.
"""

import os
import shutil
import subprocess

from task_world import (WORK, Installation, check, close_dialog, equal, launcher_bytes, run_scenarios,
                        serve_release, start_launcher, wait_end, world)
import served_names  # noqa: E402

TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
FILES = {
    "data/a.pak": bytes(range(256)) * 40,
    "notes/c.txt": b"retained text\n" * 50,
    "data/big.pak": bytes((k * 13 + k // 70000) % 251 for k in range(4 * 1024 * 1024 + 5000)),
}


def published():
    build = os.path.join(WORK, "build")
    for name, data in FILES.items():
        path = os.path.join(build, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    out = os.path.join(WORK, "www")
    shutil.rmtree(out, ignore_errors=True)
    result = subprocess.run([TOOL, build, out], capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"make-version-list: {result.stderr}")
    with open(os.path.join(out, "WIN", "version_list.txt"), "rb") as f:
        listed = [(n, v, int(s)) for n, v, s in (line.split(" ") for line in f.read().decode().splitlines())]
    return out, listed


def installed(listed):
    install = Installation()
    install.write("Launcher.exe", launcher_bytes())
    for name, data in FILES.items():
        install.write(name, data)
    install.write_list(listed)
    return install


def run(install, root, name, arguments=""):
    """One run to its end; answers (path, status, bytes) of every file request."""
    nginx = world.Nginx(WORK, root=root, name=f"nginx-{name}")
    try:
        started = start_launcher(install.path("Launcher.exe"), install.dir, arguments)
        wait_end()
        equal(close_dialog(started), 0, f"{name}: exit code")
        answers = []
        names = served_names.digest_names(root)
        for line in nginx.requests():
            path = line.split('"')[1].split()[1].split("127.0.0.1", 1)[-1]
            status, size = line.split('"')[2].split()[:2]
            if not path.endswith(("version_list.txt", "version_list.txt.paths")):
                answers.append((names.get(path, path), int(status), int(size)))
        return answers
    finally:
        nginx.stop()


def nothing_damaged():
    root, listed = published()
    install = installed(listed)
    equal(run(install, root, "good", "/repair"), [], "files fetched for a sound installation")
    for name, data in FILES.items():
        equal(install.read(name), data, name)


def damaged_files_mended():
    root, listed = published()
    install = installed(listed)
    install.write("data/a.pak", FILES["data/a.pak"][:3000])
    big = bytearray(FILES["data/big.pak"])
    big[2 * 1024 * 1024] ^= 0x40
    install.write("data/big.pak", bytes(big))
    os.remove(install.path("notes/c.txt"))

    plain = run(install, root, "plain")
    equal([(p, s) for p, s, _ in plain], [("/WIN/notes/c.txt", 200)], "an ordinary start fetches the missing file")
    check(install.read("data/a.pak") != FILES["data/a.pak"], "an ordinary start leaves the cut file")

    repaired = run(install, root, "repair", "/repair")
    equal(sorted({p for p, _, _ in repaired}), ["/BLOCKMAP/data/big.pak", "/WIN/data/a.pak", "/WIN/data/big.pak"],
          "what /repair fetches")
    big_answers = [(s, n) for p, s, n in repaired if p == "/WIN/data/big.pak"]
    check(all(s == 206 for s, _ in big_answers) and sum(n for _, n in big_answers) <= 64 * 1024,
          f"the large file by one block's range: {big_answers}")
    for name, data in FILES.items():
        equal(install.read(name), data, name)
    equal(sorted(install.local_list()), sorted(listed), "local list")


def hand_set_tag_cut_short():
    small = {name: data for name, data in FILES.items() if name != "data/big.pak"}
    root = os.path.join(WORK, "www-hand")
    serve_release(root, small)
    install = Installation("install-hand")
    install.write("Launcher.exe", launcher_bytes())
    for name, data in small.items():
        install.write(name, data)
    install.write("data/a.pak", small["data/a.pak"][:3000])
    listed = [(name, "v1", len(data)) for name, data in small.items()]
    install.write_list(listed)

    repaired = run(install, root, "repair-hand", "/repair")
    equal([(p, s) for p, s, _ in repaired], [("/WIN/data/a.pak", 200)], "what /repair fetches")
    for name, data in small.items():
        equal(install.read(name), data, name)
    equal(sorted(install.local_list()), sorted(listed), "local list")


if __name__ == "__main__":
    run_scenarios([
        ("a sound installation fetches nothing", nothing_damaged),
        ("a cut file, a changed byte and a missing file are mended", damaged_files_mended),
        ("a file of a hand-set tag cut short is fetched again", hand_set_tag_cut_short),
    ])
