#!/usr/bin/env python3
"""An installation on a FAT32 volume, which holds no file of 4 GiB or more.

The game's drive F: is a folder of the test's own, and Wine takes its file system from the
drive's device, F:: here, a loop device over a small FAT32 image made with mkfs.vfat: Wine
reads its boot sector and calls the volume FAT32, as Windows would. Then:
  - a release listing a file of 4 GiB: the box names the file system and the file before
    anything is fetched (the server sees the list alone), and the installation is as it was:
    no folder made, the local list untouched, no part;
  - a release whose files all fit, one of them listed at 4 GiB - 1 bytes but served at its
    real size (a bigger size than it has would never finish, so the small file comes first and
    the run stops at the second): the update runs and fetches the first file.
Needs a loop device and mkfs.vfat (root); without them the test reports itself skipped.
"""

import os
import shutil
import subprocess
import sys
import time

from task_world import (ERROR_CAPTION, VERSION_LIST_PATH, WAIT, WORK, boxes, check, end_launchers, equal,
                        error_box, http_script, launcher_bytes, run_scenarios, set_install_path,
                        start_launcher, wait_status, winprobe, world)
from launcher_texts import DOWNLOADING, VOLUME_TOO_SMALL

SKIPPED = 77
Reply = http_script.Reply
DRIVE = os.path.join(WORK, "fat-drive")
INSTALL = os.path.join(DRIVE, "game")
IMAGE = os.path.join(WORK, "fat32.img")
DOSDEVICES = os.path.join(os.environ.get("WINEPREFIX", ""), "dosdevices")


def restart_wineserver():
    """Wine's server keeps the drives it has seen: a new one reads the new F: and its device.
    As the harness does, it stays up, and Wine's helper processes start with a program of no
    handles the test would wait on."""
    env = dict(os.environ)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], env=env, timeout=60, check=False, **quiet)
    subprocess.run(["wineserver", "-w"], env=env, timeout=60, check=False, **quiet)
    subprocess.run(["wineserver", "-p"], env=env, timeout=60, check=False, **quiet)
    subprocess.run([world.WINE64, "wineboot"], env=env, timeout=120, check=False, **quiet)


class FatDrive:
    """F: on a folder of the test, its device a loop device over a FAT32 image."""

    def __enter__(self):
        with open(IMAGE, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.vfat", "-F", "32", IMAGE], check=True, capture_output=True, timeout=60)
        self.device = subprocess.run(["losetup", "-f", "--show", IMAGE], check=True, capture_output=True,
                                     text=True, timeout=60).stdout.strip()
        os.makedirs(INSTALL, exist_ok=True)
        os.symlink(DRIVE, os.path.join(DOSDEVICES, "f:"))
        os.symlink(self.device, os.path.join(DOSDEVICES, "f::"))
        restart_wineserver()
        return self

    def __exit__(self, *exc):
        end_launchers()
        for link in ("f:", "f::"):
            if os.path.lexists(os.path.join(DOSDEVICES, link)):
                os.unlink(os.path.join(DOSDEVICES, link))
        restart_wineserver()
        subprocess.run(["losetup", "-d", self.device], check=False, timeout=60)
        os.unlink(IMAGE)
        shutil.rmtree(DRIVE, ignore_errors=True)


def fresh_install():
    shutil.rmtree(INSTALL, ignore_errors=True)
    os.makedirs(INSTALL)
    with open(os.path.join(INSTALL, "Launcher.exe"), "wb") as f:
        f.write(launcher_bytes())
    with open(os.path.join(INSTALL, "version_list.txt"), "wb") as f:
        f.write(b"old.pak v1 1\n")
    set_install_path("F:\\game")


def installed():
    found = []
    for folder, _, files in os.walk(INSTALL):
        found += [os.path.relpath(os.path.join(folder, name), INSTALL).replace(os.sep, "/") for name in files]
    return sorted(found)


def refused_before_anything():
    fresh_install()
    listing = b"small.pak v1 2048\ndata/big.pak v1 4294967296\n"
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(listing))
        server.route("/WIN/small.pak", Reply(b"s" * 2048))
        started = start_launcher(os.path.join(INSTALL, "Launcher.exe"), INSTALL)
        box = error_box()
        equal(box["text"], (VOLUME_TOO_SMALL % "FAT32") + " data/big.pak", "the box's text")
        check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
        equal(started.wait(60), 0, "exit code")
        asked = [path for path, _ in server.requests]
    equal(asked, [VERSION_LIST_PATH], "the requests: the list alone")
    equal(installed(), ["Launcher.exe", "version_list.txt"], "the installation's files")
    check(not os.path.exists(os.path.join(INSTALL, "data")), "no folder made")
    with open(os.path.join(INSTALL, "version_list.txt"), "rb") as f:
        equal(f.read(), b"old.pak v1 1\n", "the local list")


def sizes_that_fit_are_fetched():
    fresh_install()
    listing = b"small.pak v1 2048\nlast.pak v1 4294967295\n"
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, Reply(listing))
        server.route("/WIN/small.pak", Reply(b"s" * 2048))
        server.route("/WIN/last.pak", Reply(b"l" * 4096, pauses=[1024]))
        started = start_launcher(os.path.join(INSTALL, "Launcher.exe"), INSTALL)
        server.wait_paused("/WIN/last.pak", 1024)
        wait_status(DOWNLOADING + "last.pak")
        deadline = time.monotonic() + WAIT
        while not os.path.exists(os.path.join(INSTALL, "small.pak")) and time.monotonic() < deadline:
            time.sleep(0.1)
        check(not boxes(ERROR_CAPTION), "no box: every listed size fits the volume")
        end_launchers()
        started.wait(60)
    with open(os.path.join(INSTALL, "small.pak"), "rb") as f:
        equal(f.read(), b"s" * 2048, "small.pak fetched on the FAT32 drive")


def main():
    if os.geteuid() != 0 or shutil.which("mkfs.vfat") is None or shutil.which("losetup") is None:
        print("SKIPPED: needs root, losetup and mkfs.vfat (dosfstools)")
        sys.exit(SKIPPED)
    try:
        drive = FatDrive().__enter__()
    except (subprocess.CalledProcessError, OSError) as e:
        print(f"SKIPPED: no loop device here ({e})")
        sys.exit(SKIPPED)
    try:
        run_scenarios([
            ("a file of 4 GiB on FAT32 is told of first", refused_before_anything),
            ("sizes up to 4 GiB - 1 are fetched on FAT32", sizes_that_fit_are_fetched),
        ])
    finally:
        drive.__exit__(None, None, None)


if __name__ == "__main__":
    main()
