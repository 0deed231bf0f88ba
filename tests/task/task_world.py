"""What the update task's end-to-end scenarios share: an installation folder with the real
Launcher.exe, the registry value that points at it, the texts the player reads, and the
local version list as it lies on disk.

Every scenario runs inside its own world (tests/harness/isolate.py): LAUNCHER_TEST_WORK is
its scratch folder, WINEPREFIX and DISPLAY are its own, and port 80 of 127.0.0.1 is free for
nginx or the scripted server.
"""

import os
import shutil
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "harness"))

import http_script  # noqa: E402,F401  (re-exported for the scenarios)
import winprobe  # noqa: E402
import world  # noqa: E402
from game_registry import set_install_path  # noqa: E402,F401  (re-exported for the scenarios)
from launcher_texts import *  # noqa: E402,F401,F403  (the texts and ids the scenarios look for)

VERSION_LIST_PATH = "/WIN//version_list.txt"

# Generous: a step of the task takes one 250 ms tick, a start of Wine a few seconds.
WAIT = 60.0
# The launcher's folder for the parts of small downloads (product/installation_names.h).
PART_FOLDER = "Launcher.parts"

WORK = os.environ.get("LAUNCHER_TEST_WORK", "")
# The launcher under test: Launcher.exe, or a variant built with other settings that the test's
# entry names (LAUNCHER_PROGRAM, a file name in the build's bin folder).
SOURCE_LAUNCHER = os.path.join(world.build_dir(), "bin", os.environ.get("LAUNCHER_PROGRAM", "Launcher.exe"))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def _shown(value):
    if isinstance(value, bytes) and len(value) > 64:
        return f"<{len(value)} bytes ending {value[-32:]!r}>"
    return repr(value)


def equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {_shown(expected)}, got {_shown(actual)}")


def win(path):
    return world.to_windows_path(path)


def noise(size, seed):
    """Pseudo-random bytes (a linear congruential sequence), the same for the same seed: no block
    repeats another, and a test's files are the same from run to run."""
    state = seed
    out = bytearray()
    while len(out) < size:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        out += state.to_bytes(8, "little")
    return bytes(out[:size])


def launcher_bytes(tag=None, source=SOURCE_LAUNCHER):
    """A built launcher (the plain one unless `source` names another), optionally with a tag
    appended after the image (the program still runs, and a copy of it is told apart from
    the original by its last bytes)."""
    with open(source, "rb") as f:
        data = f.read()
    return data if tag is None else data + b"\0" + tag.encode("ascii")


class Installation:
    """A game installation folder inside the world, registered as the InstallPath."""

    def __init__(self, name="install", register=True):
        self.dir = os.path.join(WORK, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        if register:
            set_install_path(win(self.dir))

    def path(self, relative):
        return os.path.join(self.dir, *relative.split("/"))

    def write(self, relative, data):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def read(self, relative):
        with open(self.path(relative), "rb") as f:
            return f.read()

    def exists(self, relative):
        return os.path.exists(self.path(relative))

    def write_list(self, entries):
        self.write("version_list.txt", format_list(entries))

    def local_list(self):
        """The local version list as (name, version, size) tuples, or None without a file."""
        if not self.exists("version_list.txt"):
            return None
        return parse_list(self.read("version_list.txt"))

    def staged_parts(self):
        """The files of the launcher's part folder, name and size, sorted by name."""
        folder = self.path(PART_FOLDER)
        if not os.path.isdir(folder):
            return []
        found = []
        for n in os.listdir(folder):
            # The launcher moves a whole part out to its target at any moment, also between
            # the listing and the size: that part is no longer staged.
            try:
                found.append((n, os.path.getsize(os.path.join(folder, n))))
            except FileNotFoundError:
                pass
        return sorted(found)

    def files(self):
        """Every file and folder below the installation, as relative paths."""
        found = set()
        for root, dirs, names in os.walk(self.dir):
            for n in dirs + names:
                found.add(os.path.relpath(os.path.join(root, n), self.dir).replace(os.sep, "/"))
        return found


def installation_with_launcher(name="install"):
    """A fresh installation holding only the launcher under test."""
    install = Installation(name)
    install.write("Launcher.exe", launcher_bytes())
    return install


def serve_release(www, files):
    """Puts `files` ({listed name: bytes}) under `www`/WIN, with a version list naming each at
    tag v1 in their order."""
    for name, data in files.items():
        path = os.path.join(www, "WIN", *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    with open(os.path.join(www, "WIN", "version_list.txt"), "wb") as f:
        f.write(format_list((name, "v1", len(data)) for name, data in files.items()))


def format_list(entries):
    return b"".join(f"{n} {v} {s}\n".encode("latin-1") for n, v, s in entries)


def parse_list(data):
    entries = []
    for line in data.decode("latin-1").splitlines():
        name, version, size = line.split(" ")
        entries.append((name, version, int(size)))
    return entries


def start_launcher(program, cwd, arguments=""):
    """Starts a launcher program file with the command line a shortcut would give it."""
    cmdline = f'"{win(program)}"' + (" " + arguments if arguments else "")
    return winprobe.start(cmdline, cwd=win(cwd))


def dialog(timeout=WAIT):
    return winprobe.wait_window(title=TITLE, msgbox=False, timeout=timeout)


def controls(window):
    status = winprobe.control(window, IDC_STATUS)
    progress = winprobe.control(window, IDC_PROGRESS)
    play = winprobe.control(window, IDOK)
    return status, progress, play


def wait_status(text, timeout=WAIT):
    """Waits for the status line's text. The end text is never shown once the error box is
    open: that wait ends at the box (winprobe.BoxOpen, with the box's text)."""
    return winprobe.wait_control(TITLE, IDC_STATUS, text=text, timeout=timeout,
                                 unless_box=ERROR_CAPTION if text == END else None)


def wait_progress(pos, timeout=WAIT):
    return winprobe.wait_control(TITLE, IDC_PROGRESS, pos=pos, timeout=timeout)


def wait_end(timeout=WAIT):
    """The end of an update as the player sees it: "End" in the status line, the bar full and
    Play enabled (the task sets the three in one tick). An error box ends the wait at once
    (winprobe.BoxOpen, with the box's text): after it the end never comes."""
    wait_status(END, timeout)
    window = dialog()
    status, progress, play = controls(window)
    equal(progress["progress_pos"], 100, "progress at the end")
    equal(progress["progress_range"], [0, 100], "progress range")
    check(play["enabled"], "Play is enabled at the end")
    equal(play["text"], PLAY, "Play caption")
    return window


def close_dialog(started, timeout=WAIT):
    """Closes the dialog with its close box and answers the process's exit code."""
    winprobe.close(TITLE, msgbox=False)
    return started.wait(timeout)


def error_box(timeout=WAIT):
    """The update task's error box: caption "Error", the information icon, one OK button."""
    box = winprobe.message_box(caption=ERROR_CAPTION, timeout=timeout)
    check(box["icon"], "the error box shows its icon")
    equal([b["text"].replace("&", "") for b in box["buttons"]], ["OK"], "error box buttons")
    return box


def boxes(caption):
    return [w for w in winprobe.list_windows(title=caption) if w.get("msgbox")]


def settle(ticks=8):
    """Lets the dialog's timer run a number of 250 ms ticks, for checks that something does
    NOT happen; never used to wait for something that should."""
    time.sleep(ticks * 0.25)


def end_launchers():
    """Ends every launcher process a failed scenario left behind, so the next one starts clean."""
    for image in ("Launcher.exe", "Launcher.exe.tmp"):
        subprocess.run([world.WINE64, "taskkill", "/f", "/im", image],
                       env=world.wine_environment(os.environ["WINEPREFIX"]), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=False)
    try:
        winprobe.wait_gone(title=TITLE, timeout=20)
    except winprobe.ProbeError:
        pass


def run_scenarios(scenarios):
    """Runs (name, function) pairs in order, reporting each; fails when any fails."""
    failed = []
    for name, function in scenarios:
        print(f"--- {name}", flush=True)
        try:
            function()
            print(f"ok  {name}", flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported, then the next runs
            failed.append(name)
            print(f"FAIL {name}: {e}", flush=True)
            traceback.print_exc(file=sys.stdout)
            try:
                winprobe.screenshot(os.path.join(WORK, f"failure-{name}.png"))
            except Exception:  # noqa: BLE001
                pass
            end_launchers()
    if failed:
        print("failed:", ", ".join(failed))
        sys.exit(1)
