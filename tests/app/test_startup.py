"""The start-up sequence of the real Launcher.exe under Wine, seen from outside: the
installation error, the registry values it reads, the command-line switch, the clean-up of a
leftover "Launcher.exe.tmp" and the copy of a new launcher over "Launcher.exe"."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import game_registry  # noqa: E402
import winprobe  # noqa: E402
import world  # noqa: E402
from launcher_texts import INSTALL_ERROR, NEW_LAUNCHER, TITLE  # noqa: E402

WORK = os.environ["LAUNCHER_TEST_WORK"]
LAUNCHER = os.path.join(world.build_dir(), "bin", "Launcher.exe")
win = world.to_windows_path
clear_registry = game_registry.clear


def set_install_path(path, kind="REG_SZ"):
    clear_registry()
    game_registry.set_install_path(path, kind)


def reg_import(text):
    game_registry.import_file(text, WORK)


def make_install_dir(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    shutil.copyfile(LAUNCHER, os.path.join(path, "Launcher.exe"))
    return path


def leave_tmp(install_dir):
    tmp = os.path.join(install_dir, "Launcher.exe.tmp")
    with open(tmp, "wb") as f:
        f.write(b"leftover")
    return tmp


def wait_until(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def finish(started, timeout=60.0):
    """Ends a launcher the way a player would (OK on any box, close on its window) and answers
    its exit code."""
    deadline = time.monotonic() + timeout
    while started.running() and time.monotonic() < deadline:
        for window in winprobe.list_windows(pid=started.pid):
            try:
                if window.get("msgbox"):
                    winprobe.click(None, window["msgbox"]["buttons"][0]["id"], hwnd=window["hwnd"], timeout=2)
                else:
                    winprobe.close(None, hwnd=window["hwnd"], timeout=2)
            except winprobe.ProbeError:
                pass  # the window went away meanwhile, as the process ends
        try:
            return started.wait(timeout=0.5)
        except subprocess.TimeoutExpired:
            pass
    return started.wait(timeout=5)


class InstallationError(unittest.TestCase):
    """Without a usable "InstallPath" the launcher says so and ends, touching nothing."""

    def check_install_error(self, what):
        folder = make_install_dir("no-install-" + what)
        tmp = leave_tmp(folder)
        before = sorted(os.listdir(folder))
        started = winprobe.start(f'"{win(folder)}\\Launcher.exe"', cwd=win(folder))
        box = winprobe.message_box(pid=started.pid, timeout=30)
        self.assertEqual(box["caption"], TITLE, what)
        self.assertEqual(box["text"], INSTALL_ERROR, what)
        self.assertEqual([b["id"] for b in box["buttons"]], [1], what)  # one OK button
        self.assertFalse(box["icon"], what)
        self.assertTrue(winprobe.click(TITLE, 1, msgbox=True))
        self.assertEqual(started.wait(30), 0, what)
        self.assertEqual(sorted(os.listdir(folder)), before, what)
        self.assertTrue(os.path.exists(tmp), what)

    def test_unusable_values(self):
        cases = {
            "missing": lambda: clear_registry(),
            "empty": lambda: set_install_path(""),
            "dword": lambda: set_install_path("1", "REG_DWORD"),
            "multi_sz": lambda: set_install_path(win(WORK), "REG_MULTI_SZ"),
            "machine_hive_only": lambda: (clear_registry(), game_registry.set_value(
                "InstallPath", win(WORK), key=game_registry.MACHINE_GAME_KEY)),
        }
        for what, arrange in cases.items():
            with self.subTest(what):
                arrange()
                self.check_install_error(what)


class RegistryValues(unittest.TestCase):
    """The directory the launcher works in is exactly what the value says: the leftover
    "Launcher.exe.tmp" disappears from that directory and from no other."""

    def check_deleted_in(self, folder, what, env=None):
        tmp = leave_tmp(folder)
        decoy = leave_tmp(make_install_dir("decoy"))
        env_prefix = env or {}
        for key, value in env_prefix.items():
            os.environ[key] = value
        try:
            started = winprobe.start(f'"{win(LAUNCHER)}"', cwd=win(WORK))
        finally:
            for key in env_prefix:
                del os.environ[key]
        self.assertTrue(wait_until(lambda: not os.path.exists(tmp)), what)
        self.assertEqual(finish(started), 0, what)
        self.assertTrue(os.path.exists(decoy), what)

    def test_expand_sz_is_expanded(self):
        folder = make_install_dir("expanded")
        set_install_path("%LAUNCHER_TEST_ROOT%\\expanded", "REG_EXPAND_SZ")
        self.check_deleted_in(folder, "REG_EXPAND_SZ", env={"LAUNCHER_TEST_ROOT": win(WORK)})

    def test_sz_with_percent_signs_is_taken_as_it_stands(self):
        folder = make_install_dir("%LAUNCHER_TEST_ROOT%")
        set_install_path(win(folder))
        self.check_deleted_in(folder, "REG_SZ with percent signs", env={"LAUNCHER_TEST_ROOT": win(WORK)})

    def test_value_longer_than_the_first_buffer(self):
        # The narrow file functions stop at 260 characters, so the 300 bytes are a usable path
        # followed by NUL bytes: the value only reads right through the second, larger query.
        folder = make_install_dir("long")
        path = win(folder).encode("latin-1")
        data = ",".join(f"{b:02x}" for b in path + bytes(300 - len(path)))
        clear_registry()
        reg_import(f'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quelmo\\Varnobee]\n"InstallPath"=hex(1):{data}\n\n')
        self.check_deleted_in(folder, "300-byte value")

    def test_value_without_terminator_yields_exactly_its_bytes(self):
        folder = make_install_dir("no-nul")
        clear_registry()
        data = ",".join(f"{b:02x}" for b in win(folder).encode("latin-1"))
        reg_import(f'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quelmo\\Varnobee]\n"InstallPath"=hex(1):{data}\n\n')
        self.check_deleted_in(folder, "REG_SZ without NUL")


class CommandLine(unittest.TestCase):
    """Only the exact text "/pause" after the program name selects the replacement mode."""

    def setUp(self):
        self.folder = make_install_dir("install dir")
        set_install_path(win(self.folder))

    def start(self, cmdline, cwd=None):
        return winprobe.start(cmdline, cwd=cwd or win(self.folder))

    def assert_normal_mode(self, cmdline):
        tmp = leave_tmp(self.folder)
        started = self.start(cmdline)
        self.assertTrue(wait_until(lambda: not os.path.exists(tmp)), cmdline)
        for window in winprobe.list_windows(pid=started.pid):
            self.assertNotEqual((window.get("msgbox") or {}).get("text"), NEW_LAUNCHER, cmdline)
        self.assertEqual(finish(started), 0, cmdline)

    def assert_replacement_mode(self, cmdline, cwd=None):
        tmp = os.path.join(self.folder, "Launcher.exe.tmp")
        if not os.path.exists(tmp):
            leave_tmp(self.folder)
        began = time.monotonic()
        started = self.start(cmdline, cwd)
        box = winprobe.message_box(pid=started.pid, timeout=30)
        self.assertGreaterEqual(time.monotonic() - began, 0.9, "the box follows a one-second wait")
        self.assertEqual((box["caption"], box["text"], box["icon"]), (TITLE, NEW_LAUNCHER, False), cmdline)
        self.assertTrue(os.path.exists(tmp), "replacement mode deletes nothing")
        self.assertTrue(winprobe.click(TITLE, 1, msgbox=True))
        self.assertEqual(finish(started), 0, cmdline)

    def test_normal_mode(self):
        exe = f'"{win(self.folder)}\\Launcher.exe"'
        for tail in ["", " /PAUSE", " /pause ", " /pause x", " -pause", ' "/pause"']:
            with self.subTest(tail):
                self.assert_normal_mode(exe + tail)

    def test_replacement_mode(self):
        self.assert_replacement_mode(f'"{win(self.folder)}\\Launcher.exe" /pause')
        self.assert_replacement_mode(f'"{win(self.folder)}\\Launcher.exe"  /pause')


class Replacement(unittest.TestCase):
    """The new launcher, started as "Launcher.exe.tmp /pause", copies itself over Launcher.exe."""

    def setUp(self):
        self.folder = make_install_dir("replace")
        with open(LAUNCHER, "rb") as f:
            self.program = f.read()
        # Bytes after the image change nothing in how the program runs but tell the files apart.
        self.old = self.program + b"old launcher"
        self.new = self.program + b"new launcher, longer than the old one"
        with open(os.path.join(self.folder, "Launcher.exe"), "wb") as f:
            f.write(self.old)
        with open(os.path.join(self.folder, "Launcher.exe.tmp"), "wb") as f:
            f.write(self.new)

    def run_replacement(self, cmdline):
        started = winprobe.start(cmdline, cwd=win(self.folder))
        box = winprobe.message_box(pid=started.pid, timeout=30)
        self.assertEqual(box["text"], NEW_LAUNCHER)
        self.assertTrue(winprobe.click(TITLE, 1, msgbox=True))
        return finish(started)

    def launcher_bytes(self):
        with open(os.path.join(self.folder, "Launcher.exe"), "rb") as f:
            return f.read()

    def test_new_launcher_copies_itself_over_the_old_one(self):
        set_install_path(win(self.folder))
        self.assertEqual(self.run_replacement("Launcher.exe.tmp /pause"), 0)
        self.assertEqual(self.launcher_bytes(), self.new)
        # The next ordinary start clears the leftover away.
        started = winprobe.start(f'"{win(self.folder)}\\Launcher.exe"', cwd=win(self.folder))
        self.assertTrue(wait_until(lambda: not os.path.exists(os.path.join(self.folder, "Launcher.exe.tmp"))))
        self.assertEqual(finish(started), 0)

    def test_installed_launcher_in_replacement_mode_copies_nothing(self):
        set_install_path(win(self.folder))
        target = os.path.join(self.folder, "Launcher.exe")
        stamp = os.stat(target).st_mtime_ns
        self.assertEqual(self.run_replacement(f'"{win(self.folder)}\\Launcher.exe" /pause'), 0)
        self.assertEqual(self.launcher_bytes(), self.old)
        self.assertEqual(os.stat(target).st_mtime_ns, stamp)

    def test_same_file_spelled_in_another_case_is_left_intact(self):
        # The install path names the folder in capitals: a different text for the same file,
        # so the copy is attempted onto the running program, whose file cannot be opened.
        set_install_path(win(self.folder).upper())
        self.assertEqual(self.run_replacement(f'"{win(self.folder)}\\Launcher.exe" /pause'), 0)
        self.assertEqual(self.launcher_bytes(), self.old)


if __name__ == "__main__":
    unittest.main(verbosity=2)
