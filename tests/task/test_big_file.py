#!/usr/bin/env python3
"""A game archive of more than 4 GiB, end to end: published, installed, resumed, patched.

The archive (4 GiB + 16 MiB + 12345 bytes of distinct pseudo-random blocks, AES-CTR of a fixed
key over zeros, so that it is made at disk speed and no two blocks are alike) is published with
the real make-version-list, which lists it under its plain decimal size and serves a block map
of the third form. Then, against nginx:
  - a first run is killed once its part holds more than 4 GiB (nginx slows down past 4 GiB);
    the part and its record stay;
  - the next run continues the part with one range of exactly the rest, and the installed
    file is byte for byte the served one;
  - a new archive with one byte changed in every hundredth block of the map (1 % of the
    blocks) is published and patched from the installed copy: only ranges are fetched, about
    1 % of the file, and the file ends byte for byte the new one;
  - /repair reads the whole file, holds it to its tag and fetches nothing.
Every big file is removed at the end, whatever happened. Without room on the disk for the three
copies it holds at most, the test reports itself skipped.
"""

import os
import shutil
import subprocess
import sys
import time

from task_world import (ERROR_CAPTION, WORK, Installation, boxes, check, close_dialog, end_launchers, equal,
                        launcher_bytes, run_scenarios, start_launcher, wait_end, world)
import served_names  # noqa: E402  (after task_world, which puts the harness on the path)

TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
SIZE = (4 << 30) + (16 << 20) + 12345
FOUR_GIB = 1 << 32
NEEDED_FREE = 3 * SIZE + (2 << 30)
CHANGED_EVERY = 100  # one block in a hundred
# The tool's block size for this file (net/block_map.h's DefaultBlockSize): 64 KiB doubled
# until the file has at most 16,384 blocks.
MAP_BLOCK = 512 * 1024


def make_archive(path):
    """SIZE bytes of AES-128-CTR keystream: distinct blocks, made at disk speed."""
    with open(path, "wb") as out:
        zeros = subprocess.Popen(["head", "-c", str(SIZE), "/dev/zero"], stdout=subprocess.PIPE)
        subprocess.run(["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", "000102030405060708090a0b0c0d0e0f",
                        "-iv", "00000000000000000000000000000000"], stdin=zeros.stdout, stdout=out,
                       check=True, timeout=600)
        zeros.stdout.close()
        equal(zeros.wait(timeout=60), 0, "the zeros' source")
    equal(os.path.getsize(path), SIZE, "the archive's size")


def publish(build, out):
    # Hard links: the served file is the build's, one copy on the disk instead of two.
    result = subprocess.run([TOOL, "--link", build, out], capture_output=True, text=True, timeout=900)
    check(result.returncode == 0, f"make-version-list: {result.stderr}")
    check("1 file of 4 GiB or more (big.pak)" in result.stdout, f"the summary names the file: {result.stdout}")
    with open(os.path.join(out, "WIN", "version_list.txt"), "rb") as f:
        listed = f.read().decode().split()
    equal((listed[0], listed[2]), ("big.pak", str(SIZE)), "the list line: name and plain size")
    with open(os.path.join(out, "BLOCKMAP", "big.pak"), "rb") as f:
        equal(f.read(8), b"VRNBMAP3", "the block map's form")
    shutil.rmtree(build)
    return listed[1]


def same_bytes(first, second):
    return subprocess.run(["cmp", "-s", first, second], timeout=600).returncode == 0


def big_answers(nginx, root):
    """(status, body bytes) of every answer for big.pak, which comes from its digest path."""
    return [tuple(int(v) for v in line.split('"')[2].split()[:2])
            for line in served_names.lines_naming(nginx.requests(), root, "/WIN/big.pak")]


def run_update(install, root, name, arguments=""):
    nginx = world.Nginx(WORK, root=root, name=f"nginx-{name}")
    try:
        started = start_launcher(install.path("Launcher.exe"), install.dir, arguments)
        wait_end(timeout=world.patient(600))
        equal(close_dialog(started), 0, "exit code")
        return big_answers(nginx, root)
    finally:
        nginx.stop()


def check_installed(install, served, tag):
    check(same_bytes(install.path("big.pak"), served), "big.pak is byte for byte the served file")
    check(not install.exists("big.pak.part"), "the part is gone")
    check(not install.exists("big.pak.ptag"), "the record is gone")
    equal(install.local_list(), [("big.pak", tag, SIZE)], "local list")


def end_to_end():
    first_root = os.path.join(WORK, "www-first")
    second_root = os.path.join(WORK, "www-second")
    build = os.path.join(WORK, "build")
    install = Installation()
    try:
        install.write("Launcher.exe", launcher_bytes())
        os.makedirs(build)
        make_archive(os.path.join(build, "big.pak"))
        tag = publish(build, first_root)
        served = os.path.join(first_root, "WIN", "big.pak")

        # Past 4 GiB nginx sends 1 MiB a second: the kill comes with the part past 4 GiB.
        slow = f"""
            root {first_root};
            location /SHA256/{tag} {{ limit_rate_after {FOUR_GIB + (4 << 20)}; limit_rate 1m; }}
            location / {{ }}"""
        nginx = world.Nginx(WORK, root=first_root, name="nginx-slow", server_block=slow)
        try:
            start_launcher(install.path("Launcher.exe"), install.dir)
            deadline = time.monotonic() + world.patient(600)
            part = install.path("big.pak.part")
            while time.monotonic() < deadline and not boxes(ERROR_CAPTION) and not (
                    os.path.exists(part) and os.path.getsize(part) > FOUR_GIB + (5 << 20)):
                time.sleep(0.2)
            check(not boxes(ERROR_CAPTION), "no error box on the way past 4 GiB")
            end_launchers()
        finally:
            nginx.stop()
        kept = os.path.getsize(part)
        check(kept > FOUR_GIB, f"the part holds more than 4 GiB after the kill: {kept}")
        equal(install.read("big.pak.ptag"), f"{tag} {SIZE}\n".encode(), "the part's record")
        check(not install.exists("big.pak"), "nothing in place yet")

        answers = run_update(install, first_root, "resume")
        equal(answers, [(206, SIZE - kept)], "nginx's answers: one range of exactly the rest")
        check_installed(install, served, tag)

        # The new archive: the installed copy with one byte changed in every hundredth block.
        shutil.rmtree(first_root)
        os.makedirs(build)
        changed = os.path.join(build, "big.pak")
        shutil.copyfile(install.path("big.pak"), changed)
        blocks = (SIZE + MAP_BLOCK - 1) // MAP_BLOCK
        with open(changed, "r+b") as f:
            for block in range(CHANGED_EVERY // 2, blocks, CHANGED_EVERY):
                f.seek(block * MAP_BLOCK + 777)
                byte = f.read(1)
                f.seek(block * MAP_BLOCK + 777)
                f.write(bytes([byte[0] ^ 0xFF]))
        new_tag = publish(build, second_root)
        check(new_tag != tag, "the new archive has a new tag")
        started_at = time.monotonic()
        answers = run_update(install, second_root, "patch")
        seconds = time.monotonic() - started_at
        check(answers and all(status == 206 for status, _ in answers), f"only ranges: {answers}")
        fetched = sum(size for _, size in answers)
        share = fetched / SIZE
        print(f"patch of {SIZE} bytes: fetched {fetched} bytes ({share:.2%}) in {len(answers)} ranges,"
              f" {seconds:.1f} s start to end", flush=True)
        check(share <= 0.015, f"fetched {share:.2%} of the file, at most 1.5 % expected")
        check_installed(install, os.path.join(second_root, "WIN", "big.pak"), new_tag)

        # The repair reads the whole file and finds it sound: nothing is fetched.
        started_at = time.monotonic()
        equal(run_update(install, second_root, "repair", "/repair"), [], "what /repair fetches")
        print(f"/repair of {SIZE} bytes: {time.monotonic() - started_at:.1f} s start to end", flush=True)
        check_installed(install, os.path.join(second_root, "WIN", "big.pak"), new_tag)
    finally:
        end_launchers()
        for path in (build, first_root, second_root, install.dir):
            shutil.rmtree(path, ignore_errors=True)


if __name__ == "__main__":
    # A machine shared with other work may lack the room; that is no fault of the launcher's.
    free = shutil.disk_usage(WORK).free
    if free < NEEDED_FREE:
        print(f"SKIPPED: {free} bytes free where the test needs {NEEDED_FREE}")
        sys.exit(77)
    run_scenarios([("an archive of more than 4 GiB: installed, resumed, patched", end_to_end)])
