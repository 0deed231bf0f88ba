"""The window inspector against real Wine windows: message boxes and a dialog shown by the
fixture program, and programs started with an exact command line."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness"))
import winprobe as ui  # noqa: E402
import world  # noqa: E402

BIN = os.path.join(world.build_dir(), "bin")
FIXTURE = world.to_windows_path(os.path.join(BIN, "probe_fixture.exe"))
WORK = os.environ["LAUNCHER_TEST_WORK"]
DIALOG = "检查窗口"
IDOK, IDCANCEL, STATUS, LOCKED, BAR = 1, 2, 1001, 1002, 1003
MB_OKCANCEL, MB_ICONINFORMATION = 0x1, 0x40


class MessageBoxes(unittest.TestCase):
    def test_boxes_read_and_answered(self):
        # style, caption, text, expected buttons, icon, how the box is answered, exit code
        cases = [
            (0, "安装错误", "找不到安装目录，请重新安装。", [(IDOK, "OK")], False, "click", IDOK),
            # Windows answers Escape on a lone OK button with IDOK, Wine 8 with IDCANCEL.
            (0, "Plain", "Escape closes it", [(IDOK, "OK")], False, "escape", (IDOK, IDCANCEL)),
            (MB_ICONINFORMATION, "Error", "line one\nline two", [(IDOK, "OK")], True, "click", IDOK),
            (MB_OKCANCEL, "Two", "ok or cancel", [(IDOK, "OK"), (IDCANCEL, "Cancel")], False, "escape", IDCANCEL),
        ]
        for style, caption, text, buttons, icon, answer, code in cases:
            with self.subTest(caption=caption):
                program = ui.start(f'"{FIXTURE}" msgbox {style:#x} "{caption}" "{text}"')
                try:
                    box = ui.message_box(caption, pid=program.pid)
                    self.assertEqual(box["caption"], caption)
                    self.assertEqual(box["text"], text)
                    self.assertEqual([(b["id"], b["text"]) for b in box["buttons"]], buttons)
                    self.assertEqual(box["icon"], icon)
                    if answer == "click":
                        self.assertTrue(ui.click(caption, IDOK, msgbox=True))
                    else:
                        ui.escape(caption, msgbox=True)
                    self.assertIn(program.wait(), code if isinstance(code, tuple) else (code,))
                    ui.wait_gone(caption, timeout=5)
                finally:
                    program.stop()

    def test_missing_window_times_out(self):
        with self.assertRaises(ui.ProbeError) as raised:
            ui.wait_window("no such window", timeout=0.5)
        self.assertEqual(raised.exception.code, ui.EXIT_NOT_FOUND)


class Dialog(unittest.TestCase):
    def setUp(self):
        self.program = ui.start(f'"{FIXTURE}" dialog')
        self.addCleanup(self.program.stop)
        self.window = ui.wait_window(DIALOG, msgbox=False)

    def test_controls_as_shown(self):
        w = self.window
        self.assertEqual((w["class"], w["pid"]), ("#32770", self.program.pid))
        self.assertNotIn("msgbox", w)
        left, top, right, bottom = w["rect"]
        c_left, c_top, c_right, c_bottom = w["client_rect"]
        self.assertTrue(left <= c_left < c_right <= right and top < c_top < c_bottom <= bottom)
        self.assertEqual(w["work_area"], [0, 0, 1280, 1024])
        ok, status, locked, bar = (ui.control(w, i) for i in (IDOK, STATUS, LOCKED, BAR))
        self.assertEqual((ok["text"], ok["enabled"], ok["focused"]), ("开始", True, True))
        self.assertEqual(w["focus_id"], IDOK)
        self.assertEqual((locked["class"], locked["enabled"]), ("Button", False))
        self.assertEqual((status["class"], status["text"]), ("Static", "准备好"))
        self.assertEqual((bar["progress_pos"], bar["progress_range"]), (42, [10, 200]))
        self.assertEqual(ui.wait_control(DIALOG, BAR, text="", pos=42)["id"], BAR)
        self.assertEqual(int(ok["style"], 16) & 0xF, 1)  # BS_DEFPUSHBUTTON

    def test_disabled_button_is_not_pressed(self):
        self.assertFalse(ui.click(DIALOG, LOCKED))
        self.assertTrue(ui.click(DIALOG, IDOK))
        # Posted messages are handled in order, so a press of Locked would show before this.
        ui.wait_text(DIALOG, STATUS, "pressed 1")
        ui.wait_control(DIALOG, LOCKED, enabled=True)
        self.assertTrue(ui.click(DIALOG, LOCKED))
        ui.wait_text(DIALOG, STATUS, "locked pressed")

    def test_escape_goes_through_the_dialog_manager(self):
        sent = ui.escape(DIALOG)
        self.assertEqual(sent["target_id"], IDOK)
        ui.wait_text(DIALOG, STATUS, "cancel")
        self.assertTrue(self.program.running())
        self.assertEqual(len(ui.list_windows(title=DIALOG)), 1)

    def test_close_and_system_close(self):
        ui.close(None, hwnd=self.window["hwnd"])
        self.assertEqual(self.program.wait(), 10)
        ui.wait_gone(hwnd=self.window["hwnd"], timeout=5)
        second = ui.start(f'"{FIXTURE}" dialog')
        self.addCleanup(second.stop)
        ui.wait_window(DIALOG)
        ui.syscommand_close(DIALOG)
        self.assertEqual(second.wait(), 20)

    def test_wait_ends_at_an_open_box(self):
        # The status never reads "done"; a wait of ten minutes for it ends at the box of the
        # caption named, within the seconds a box and a few polls take, and says what it shows.
        box = ui.start(f'"{FIXTURE}" msgbox {MB_ICONINFORMATION:#x} "Error" "it failed"')
        self.addCleanup(box.stop)
        ui.message_box("Error", pid=box.pid)
        began = time.monotonic()
        with self.assertRaises(ui.BoxOpen) as raised:
            ui.wait_control(DIALOG, STATUS, text="done", timeout=600, unless_box="Error")
        self.assertLess(time.monotonic() - began, 30)
        self.assertEqual((raised.exception.code, raised.exception.box["text"]), (ui.EXIT_BOX_OPEN, "it failed"))
        # A box of another caption does not end it: the wait runs to its time limit.
        with self.assertRaises(ui.ProbeError) as raised:
            ui.wait_control(DIALOG, STATUS, text="done", timeout=1, unless_box="Other")
        self.assertEqual(raised.exception.code, ui.EXIT_NOT_FOUND)

    def test_screenshot(self):
        path = ui.screenshot(os.path.join(WORK, "dialog.png"))
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


class ExactCommandLine(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(WORK, "dir with blanks")
        os.makedirs(self.folder, exist_ok=True)
        shutil.copy(os.path.join(BIN, "Varnobee.exe"), os.path.join(self.folder, "Game Copy.exe"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_command_lines_reach_the_program_unchanged(self):
        folder = world.to_windows_path(self.folder)
        cases = [
            f'"{folder}\\Game Copy.exe" /pause',
            f'"{folder}\\Game Copy.exe"   /PAUSE x ',
            'Varnobee.exe /pause',  # found beside winprobe.exe, which CreateProcess searches first
        ]
        for count, cmdline in enumerate(cases, 1):
            with self.subTest(cmdline=cmdline):
                self.assertEqual(ui.run(cmdline, cwd=folder), 0)
                starts = ui.game_starts(self.folder)
                self.assertEqual(len(starts), count)
                self.assertEqual(starts[-1], {"command_line": cmdline, "current_directory": folder})

    def test_missing_program(self):
        with self.assertRaises(ui.ProbeError) as raised:
            ui.run(f'"{world.to_windows_path(self.folder)}\\absent.exe"')
        self.assertEqual(raised.exception.objects[0], {"started": False, "error": 2})

    def test_started_in_background(self):
        program = ui.start(f'"{world.to_windows_path(self.folder)}\\Game Copy.exe" bg', cwd=world.to_windows_path(self.folder))
        self.addCleanup(program.stop)
        self.assertIsInstance(program.pid, int)
        self.assertEqual(program.wait(), 0)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    except subprocess.TimeoutExpired as expired:
        sys.exit(f"timed out: {expired}")
