"""What a player sees on the Wine desktop, read and acted on from outside the program under test.

A thin layer over winprobe.exe (tests/tools_win), which runs under wine64 in the same
prefix as the program under test. Meant for end-to-end tests that isolate.py runs, where
WINEPREFIX and DISPLAY are set already.

Windows come back as the JSON objects that winprobe prints: title, class, style and
exstyle (hex strings), rect / client_rect / work_area / monitor as [left, top, right,
bottom] in screen coordinates, pid (the Windows process id), focus_id, controls (each with
id, class, text, style, exstyle, enabled, visible, focused, rect, and for progress bars
progress_pos and progress_range [low, high]), and for message boxes msgbox (caption, text,
buttons [{id, text, enabled}], icon, icon_id).

Every function that names a window takes title (exact) and the keywords cls, pid, hwnd (the
"hwnd" text of a window object: exactly that window) and msgbox: True takes message boxes
only, False leaves them out, None takes both. A message box and the dialog beneath it may
share a caption, so say msgbox=False for the dialog's buttons, or hwnd= for one window seen.

(Not named "inspect": on sys.path ahead of the standard library that name would hide the
standard module that dataclasses, unittest.mock and asyncio rely on.)
"""

import json
import os
import subprocess
import tempfile
import time

import world

# What winprobe's exit codes mean.
EXIT_NOT_FOUND = 1
EXIT_REFUSED = 3
EXIT_BOX_OPEN = 4
# winprobe says why on every exit code 1; exit code 1 without a word is Wine's, whose loader
# ends a process it could not set up that way (see world.reexec_in_network_namespace). Such a
# process never ran, so it is started again, a few times at most.
STARTS = 3
# What CreateProcessW answers when Wine could not set up the new process in the same way.
ERROR_INTERNAL_ERROR = 1359


class ProbeError(RuntimeError):
    """winprobe did not find what it was asked for in time, or was misused."""

    def __init__(self, args, code, output, errors):
        super().__init__(f"winprobe {' '.join(args)} -> exit {code}\n{errors.strip()}\n{output.strip()}")
        self.code = code
        self.objects = _parse(output)


class BoxOpen(ProbeError):
    """A wait with `unless_box` ended at a message box of that caption; `box` is its msgbox
    object (caption, text, buttons, icon)."""

    def __init__(self, args, code, output, errors):
        super().__init__(args, code, output, errors)
        window = self.objects[0] if self.objects else {}
        self.box = window.get("msgbox", {})
        self.args = (f"a message box is open instead: {self.box.get('caption')!r}: {self.box.get('text')!r}",)


def winprobe_exe():
    return os.path.join(world.build_dir(), "bin", "winprobe.exe")


def _environment():
    return world.wine_environment(os.environ["WINEPREFIX"])


def _parse(output):
    return [json.loads(line) for line in output.splitlines() if line.strip()]


def _command(args):
    return [world.WINE64, winprobe_exe(), *[str(a) for a in args]]


def _launch(args):
    """winprobe with its output in unnamed files: the first Wine program of a world starts
    Wine's helper processes, which inherit its handles and would keep a pipe open for ever."""
    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    proc = subprocess.Popen(_command(args), env=_environment(), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                            start_new_session=True)
    return proc, out, err


def _text(file):
    """All that was written to the file so far (its offset is shared with the writer)."""
    chunks, offset = [], 0
    while True:
        chunk = os.pread(file.fileno(), 65536, offset)
        if not chunk:
            return b"".join(chunks).decode("utf-8", errors="replace")
        chunks.append(chunk)
        offset += len(chunk)


def _stretched(args):
    """The arguments with the deadline of --timeout stretched for a loaded machine."""
    args = [str(a) for a in args]
    if "--timeout" in args:
        at = args.index("--timeout") + 1
        args[at] = f"{world.patient(float(args[at])):g}"
    return args


def _never_ran(code, output, errors):
    return code == EXIT_NOT_FOUND and not output.strip() and not errors.strip()


def _call(args, timeout=10.0, accept=(0,)):
    """Runs winprobe; answers (exit code, printed objects). Other exit codes raise."""
    args = _stretched(args)
    for attempt in range(STARTS):
        proc, out, err = _launch(args)
        with out, err:
            try:
                code = proc.wait(world.patient(timeout) + 60)
            finally:
                world.stop_process(proc)
            output, errors = _text(out), _text(err)
        if code in accept:
            return code, _parse(output)
        if code == EXIT_BOX_OPEN:
            raise BoxOpen(args, code, output, errors)
        if not _never_ran(code, output, errors) or attempt + 1 == STARTS:
            raise ProbeError(args, code, output, errors + (f"\n(Wine did not start it, {STARTS} times)"
                                                           if _never_ran(code, output, errors) else ""))


def _window_args(title=None, cls=None, pid=None, msgbox=None, hwnd=None):
    args = []
    if hwnd is not None:
        args += ["--hwnd", hwnd]
    if title is not None:
        args += ["--title", title]
    if cls is not None:
        args += ["--class", cls]
    if pid is not None:
        args += ["--pid", pid]
    if msgbox is True:
        args.append("--msgbox")
    elif msgbox is False:
        args.append("--no-msgbox")
    return args


def control(window, control_id):
    """The control with the given id in a window object, or None."""
    return next((c for c in window["controls"] if c["id"] == control_id), None)


def list_windows(include_hidden=False, **select):
    """Every visible top-level window (also hidden ones with include_hidden), top of the z-order first."""
    args = ["list", *_window_args(**select)] + (["--all"] if include_hidden else [])
    return _call(args)[1]


def wait_window(title=None, cls=None, pid=None, msgbox=None, hwnd=None, timeout=10.0):
    """Waits until such a window is visible and answers it; ProbeError on time-out."""
    return _call(["wait-window", *_window_args(title, cls, pid, msgbox, hwnd), "--timeout", timeout], timeout)[1][0]


def wait_gone(title=None, cls=None, pid=None, msgbox=None, hwnd=None, timeout=10.0):
    """Waits until no such window is visible; ProbeError (with the window in .objects) on time-out."""
    _call(["wait-gone", *_window_args(title, cls, pid, msgbox, hwnd), "--timeout", timeout], timeout)


def wait_control(title, control_id, text=None, enabled=None, pos=None, msgbox=None, timeout=10.0,
                 unless_box=None, **select):
    """Waits until the control meets every condition given and answers it; ProbeError on time-out.
    With `unless_box` (a caption), BoxOpen as soon as a message box of that caption is open:
    a program that shows its error box will not get there, however long the wait."""
    args = ["wait-control", *_window_args(title, msgbox=msgbox, **select), "--id", control_id, "--timeout", timeout]
    if text is not None:
        args += ["--text", text]
    if enabled is True:
        args.append("--enabled")
    elif enabled is False:
        args.append("--disabled")
    if pos is not None:
        args += ["--pos", pos]
    if unless_box is not None:
        args += ["--unless-box", unless_box]
    return _call(args, timeout)[1][0]


def wait_text(title, control_id, text, msgbox=None, timeout=10.0, **select):
    return wait_control(title, control_id, text=text, msgbox=msgbox, timeout=timeout, **select)


def click(title, control_id, msgbox=None, timeout=10.0, **select):
    """Presses a button as a player would. Answers True when pressed, False when the button
    (or its window) was disabled or hidden, which a real mouse cannot press either."""
    code, _ = _call(["click", *_window_args(title, msgbox=msgbox, **select), "--id", control_id, "--timeout", timeout],
                    timeout, accept=(0, EXIT_REFUSED))
    return code == 0


def key(title, vk, msgbox=None, timeout=10.0, **select):
    """A key press (virtual-key code) delivered to the window's focused control."""
    return _call(["key", *_window_args(title, msgbox=msgbox, **select), "--vk", vk, "--timeout", timeout], timeout)[1][0]


def escape(title, msgbox=None, timeout=10.0, **select):
    return _call(["escape", *_window_args(title, msgbox=msgbox, **select), "--timeout", timeout], timeout)[1][0]


def code_pages():
    """{"acp", "oemcp"}: the ANSI and OEM code pages that Windows programs of this world get."""
    return _call(["code-pages"])[1][0]


def short_name(path):
    """The short (8.3) path that GetShortPathNameW gives a Windows path of an existing file."""
    return _call(["short-name", "--path", path])[1][0]["short"]


def close(title, msgbox=None, timeout=10.0, **select):
    """WM_CLOSE, what the close box sends."""
    _call(["close", *_window_args(title, msgbox=msgbox, **select), "--timeout", timeout], timeout)


def syscommand_close(title, msgbox=None, timeout=10.0, **select):
    """WM_SYSCOMMAND SC_CLOSE, what Alt+F4 sends."""
    _call(["syscommand-close", *_window_args(title, msgbox=msgbox, **select), "--timeout", timeout], timeout)


def icon_pixels(file, group):
    """Icon group `group` of the program file `file` at the large and small icon sizes:
    {"large"|"small": {"width", "height", "argb": [0xAARRGGBB, ...]}}, 0 for a hidden pixel."""
    return _call(["icon-pixels", "--file", file, "--group", group])[1][0]


def message_box(caption=None, pid=None, timeout=10.0):
    """Waits for a message box and answers its msgbox object (caption, text, buttons, icon,
    icon_id) with the window's hwnd and pid added."""
    args = ["msgbox", "--timeout", timeout]
    if caption is not None:
        args += ["--caption", caption]
    if pid is not None:
        args += ["--pid", pid]
    window = _call(args, timeout)[1][0]
    return dict(window["msgbox"], hwnd=window["hwnd"], pid=window["pid"])


def run(cmdline, cwd=None, wait=True, timeout=60.0):
    """Starts a program with exactly this command line (CreateProcessW, no program name).
    With wait, waits for it and answers its exit code (ProbeError when it cannot start or
    outlives timeout); without, answers a Started. A bare program name is looked for beside
    winprobe.exe (the build's bin/) first, then in cwd."""
    if not wait:
        return Started(cmdline, cwd)
    args = ["run", "--cmdline", cmdline, "--wait", "--timeout", timeout]
    if cwd is not None:
        args += ["--cwd", cwd]
    return _call(args, timeout)[1][-1]["exit_code"]


class Started:
    """A Windows program started with an exact command line and watched in the background;
    wait() answers its exit code, stop() ends it if it still runs."""

    def __init__(self, cmdline, cwd=None):
        args = ["run", "--cmdline", cmdline, "--wait"] + (["--cwd", cwd] if cwd is not None else [])
        self._args = args
        for attempt in range(STARTS):
            self._proc, self._out, self._err = _launch(args)
            first = self._first_line(world.patient(60))
            if first is not None and first.get("started"):
                self.pid = first["pid"]
                return
            # Nothing started, so starting again changes nothing the test looks at.
            if first is None:
                wine_failed = _never_ran(self._proc.returncode, _text(self._out), _text(self._err))
            else:
                wine_failed = first.get("error") == ERROR_INTERNAL_ERROR
            if not wine_failed or attempt + 1 == STARTS:
                self._give_up()
            self.stop()

    def _first_line(self, seconds):
        """The first object winprobe printed, or None when it ended or the time passed first."""
        deadline = time.monotonic() + seconds
        while "\n" not in _text(self._out):
            if self._proc.poll() is not None and "\n" not in _text(self._out):
                return None
            if time.monotonic() > deadline:
                return None
            time.sleep(0.02)
        return _parse(_text(self._out))[0]

    def _give_up(self):
        """The start was not reported: what the watcher said is taken before stop() closes
        its output, so that the error shows the cause."""
        out, err = _text(self._out), _text(self._err)
        self.stop()
        raise ProbeError(self._args, self._proc.returncode, out, err)

    def wait(self, timeout=30.0):
        """The exit code; subprocess.TimeoutExpired when it is still running."""
        self._proc.wait(world.patient(timeout))
        last = _parse(_text(self._out))[-1]
        if "exit_code" not in last:
            raise ProbeError(self._args, self._proc.returncode, _text(self._out), _text(self._err))
        return last["exit_code"]

    def running(self):
        return self._proc.poll() is None

    def stop(self):
        """Ends the program if it still runs, and the watcher with it."""
        if self._proc.poll() is None and getattr(self, "pid", None) is not None:
            _call(["kill", "--pid", self.pid], accept=(0, EXIT_NOT_FOUND))
        world.stop_process(self._proc)
        self._out.close()
        self._err.close()


def kill(pid):
    """Ends a Windows process at once (TerminateProcess), as a crash or the task manager
    would; True when it was still there to end."""
    return _call(["kill", "--pid", pid], accept=(0, EXIT_NOT_FOUND))[0] == 0


def start(cmdline, cwd=None):
    """Starts a program with exactly this command line without waiting; see Started."""
    return Started(cmdline, cwd)


def game_starts(folder):
    """The starts that the stand-in game (Varnobee.exe) recorded in `folder`: one dict with
    command_line and current_directory per start, oldest first."""
    path = os.path.join(folder, "game-started.txt")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def _in_background(args, seconds, ready=None):
    """Starts winprobe with `args` without waiting for it; with `ready` (seconds), waits that
    long at most for its first printed line. Answers a function that waits for its end (at
    most `seconds` and a minute more) and returns the records it printed."""
    args = [str(a) for a in args]
    proc, out, err = _launch(args)
    if ready is not None:
        deadline = time.monotonic() + ready
        while "\n" not in _text(out) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)

    def result():
        with out, err:
            try:
                code = proc.wait(seconds + 60)
            finally:
                world.stop_process(proc)
            if code != 0:
                raise ProbeError(args, code, _text(out), _text(err))
            return _parse(_text(out))

    return result


def stall_probe(title, seconds=600.0, every_ms=50, msgbox=False, window_timeout=60.0, cls=None, hidden=False):
    """Starts probing the window's thread in the background: a WM_NULL sent every `every_ms`
    and timed from the moment the window is seen until it is gone or `seconds` have passed.
    Returns once the probe is waiting for the window (within `window_timeout`), so that a
    program started after it is probed from its window's first moments. Answers a function
    that waits for the end and returns {"probes", "longest_ms", "median_ms",
    "longest_after_start_ms", "longest_before_end_ms", "probed_ms"} in milliseconds, and
    "slowest": the five longest answers as (ms, began ms after the window was seen). With
    `hidden` a window counts before it is shown, from its creation (name it by `cls` then: its
    title may not be set yet)."""
    args = ["stall", *_window_args(title=title, cls=cls, msgbox=msgbox), "--every", every_ms, "--seconds",
            seconds, "--timeout", window_timeout] + (["--all"] if hidden else [])
    found = _in_background(args, seconds, ready=world.patient(60.0))

    def result():
        figures = dict(found()[-1])
        slowest = [tuple(float(v) for v in item.split("@")) for item in figures.pop("slowest", "").split()]
        return dict({k: float(v) for k, v in figures.items() if k != "waiting"}, slowest=slowest)
    return result


def watch_text(title, control_id, seconds=120.0, msgbox=False):
    """Starts watching one control's text in the background, read as fast as Wine lets a
    thread poll, until the window is gone or `seconds` have passed. Answers a function that
    waits for the end and returns the changes in order, the first being the text at the start:
    {"text", "after_ms", "by_ms"}, the change having happened after the first time and by
    the second (ms since the watch began)."""
    args = ["watch-text", *_window_args(title=title, msgbox=msgbox), "--id", control_id, "--seconds", seconds,
            "--timeout", 60]
    changes = _in_background(args, seconds)
    return lambda: [dict(change, after_ms=float(change["after_ms"]), by_ms=float(change["by_ms"]))
                    for change in changes()]


def screenshot(path):
    """The whole X display as a PNG, for a person to look at what the test saw."""
    subprocess.run(["import", "-window", "root", "-display", os.environ["DISPLAY"], path], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    return path
