"""What the signed-release scenarios share: the launcher built with the test key
(LauncherSigned.exe), the two test key pairs made when the build was configured, the real
make-version-list of the build machine to publish signed trees, and the checks that a refused
release left the installation exactly as it was.

Every scenario file runs inside its own world (tests/harness/isolate.py)."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "task"))

from task_world import (launcher_bytes, ERROR_CAPTION, SOURCE_LAUNCHER, WAIT, WORK, Installation, boxes, check,  # noqa: E402,F401
                        close_dialog, dialog, equal, error_box, http_script, run_scenarios, settle,
                        start_launcher, wait_end, winprobe, world)
from launcher_texts import NEW_LAUNCHER, TITLE, UPDATE_FAILED  # noqa: E402,F401

KEYS = os.path.join(world.build_dir(), "test-keys")
SIGNED_LAUNCHER = os.path.join(world.build_dir(), "bin", "LauncherSigned.exe")
TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
RECORD = "version_list.txt.sig"


def key(name="release"):
    return os.path.join(KEYS, f"{name}.pem")


def program_bytes(source, tag=None):
    """A launcher program file, optionally with a tag after the image."""
    return launcher_bytes(tag, source)


def make_build(name, files):
    """A game build folder holding `files` (relative name -> bytes)."""
    root = os.path.join(WORK, name)
    shutil.rmtree(root, ignore_errors=True)
    for relative, data in files.items():
        path = os.path.join(root, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return root


def publish(build, name, *options):
    """Runs the real tool on `build` into a new web root named `name`; answers the root."""
    out = os.path.join(WORK, name)
    shutil.rmtree(out, ignore_errors=True)
    result = subprocess.run([TOOL, *options, build, out], capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"make-version-list {' '.join(options)}: {result.stderr}")
    return out


def served(root, relative):
    return os.path.join(root, "WIN", *relative.split("/"))


def read_served(root, relative):
    with open(served(root, relative), "rb") as f:
        return f.read()


def write_served(root, relative, data):
    with open(served(root, relative), "wb") as f:
        f.write(data)


class Snapshot:
    """Every file of an installation with its bytes, to show that a refusal changed nothing."""

    def __init__(self, install):
        self.install = install
        self.files = self._take()

    def _take(self):
        found = {}
        for relative in self.install.files():
            path = self.install.path(relative)
            found[relative] = self.install.read(relative) if os.path.isfile(path) else None
        return found

    def unchanged(self, what):
        now = self._take()
        equal(sorted(now), sorted(self.files), f"{what}: the files of the installation")
        for relative, data in self.files.items():
            check(now[relative] == data, f"{what}: {relative} changed")


def keyed_installation(name="install", launcher=None):
    """An installation holding the keyed launcher as Launcher.exe."""
    install = Installation(name)
    install.write("Launcher.exe", launcher or program_bytes(SIGNED_LAUNCHER))
    return install


def expect_refusal(install, what):
    """Starts the installed launcher and expects the update-failed box; after OK the process
    ends with 0 and the installation is as it was. The launcher is ended whatever happens, so a
    failed case leaves nothing running into the next."""
    snapshot = Snapshot(install)
    started = start_launcher(install.path("Launcher.exe"), install.dir)
    try:
        box = error_box()
        equal(box["text"], UPDATE_FAILED, f"{what}: the error text")
        equal(box["pid"], started.pid, f"{what}: the box belongs to the launcher")
        settle()
        equal(len(boxes(ERROR_CAPTION)), 1, f"{what}: one error box")
        check(not boxes(TITLE), f"{what}: no other launcher's box (no new launcher started)")
        check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
        equal(started.wait(WAIT), 0, f"{what}: exit code after the error box")
    finally:
        started.stop()
    snapshot.unchanged(what)


def expect_update(install, what):
    """Starts the installed launcher and expects the update to reach its end."""
    started = start_launcher(install.path("Launcher.exe"), install.dir)
    try:
        dialog()
        wait_end()
        equal(close_dialog(started), 0, f"{what}: exit code")
    finally:
        started.stop()
