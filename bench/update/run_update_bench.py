#!/usr/bin/env python3
"""Whole-update benchmark: the real Launcher.exe under Wine against nginx on loopback, next to
curl fetching the same URLs in the same run.

    python3 bench/update/run_update_bench.py [--build build/mingw] [--files 2000]
                                             [--rounds 5] [--big-mib 1024] [--big-rounds 3]

Runs itself inside tests/harness/isolate.py --nginx (own network namespace, Wine prefix,
display, nginx on 127.0.0.1:80). Each round, interleaved:
  - empty: the launcher with a server list whose only file is already installed, from start
    to the end text; the fixed cost of a run (Wine, the window, the list), subtracted below;
  - small: a fresh installation fetching N files of 2.5 KiB, start to end text, with the
    dialog thread probed (a WM_NULL every 50 ms, timed) and the local list's rewrites
    counted (inotify on the installation folder);
  - curl: `curl --http1.0` fetching the same N URLs, one connection per file;
  - big (fewer rounds: it writes a GiB each time): one file of --big-mib MiB, launcher and
    curl;
  - large list: a server list of --list-entries entries (default 100,000) of which the
    installation holds all but 100 up to date, so the launcher parses two lists of that
    size, tests every file for existence, fetches 100 files and rewrites a local list of
    that size: the longest stall of the dialog's thread with a list of a real game's size.
Prints the median of the rounds for each figure, the per-file cost of the launcher and of
curl, their ratio, the longest dialog stall, and the local list's bytes written, measured for
N files and estimated for 100,000 at the measured pace.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "harness"))
import game_registry  # noqa: E402
import winprobe  # noqa: E402
import world  # noqa: E402
from launcher_texts import END, IDC_STATUS, TITLE  # noqa: E402

SMALL_SIZE = 2560
LIST_INTERVAL_S = 1.0  # the launcher's LOCAL_LIST_WRITE_INTERVAL_MS
ESTIMATE_FILES = 100000
LIST_SIZE_LIMIT = 16 << 20  # SF_MEMORY_BODY_LIMIT: the longest list the launcher takes


class ListWrites:
    """Counts the rewrites of version_list.txt in a folder (it is written beside and moved
    over the old one, so each rewrite is one IN_MOVED_TO) and the bytes each one put there."""

    IN_MOVED_TO = 0x80
    IN_CLOSE_WRITE = 0x08

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK)
        self.folder = folder
        self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_MOVED_TO | self.IN_CLOSE_WRITE)
        self.writes = 0
        self.bytes = 0
        self.sizes = {}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        import select
        while not self.stop.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            offset = 0
            while offset + 16 <= len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode("latin-1")
                offset += 16 + length
                path = os.path.join(self.folder, name)
                if name == "version_list.txt.new" and mask & self.IN_CLOSE_WRITE:
                    try:
                        self.sizes[name] = os.path.getsize(path)
                    except OSError:
                        pass
                elif name == "version_list.txt" and mask & self.IN_MOVED_TO:
                    self.writes += 1
                    self.bytes += self.sizes.pop("version_list.txt.new", 0)

    def close(self):
        self.stop.set()
        self.thread.join()
        os.close(self.fd)


def make_files(www, count, big_mib):
    base = os.path.join(www, "WIN")
    small = os.path.join(base, "small")
    os.makedirs(small, exist_ok=True)
    names = []
    for i in range(count):
        name = f"small/f{i:06d}.pak"
        path = os.path.join(base, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(bytes((i + k) % 251 for k in range(SMALL_SIZE)))
        names.append(name)
    big = os.path.join(base, "big.bin")
    if not os.path.exists(big) or os.path.getsize(big) != big_mib << 20:
        block = os.urandom(1 << 20)
        with open(big, "wb") as f:
            for _ in range(big_mib):
                f.write(block)
    with open(os.path.join(base, "kept.pak"), "wb") as f:
        f.write(b"k" * SMALL_SIZE)
    return names


def serve_list(www, entries):
    text = "".join(f"{name} v1 {size}\n" for name, size in entries)
    path = os.path.join(www, "WIN", "version_list.txt")
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def make_large_installation(work, www, entries):
    """An installation whose local list names `entries` files, all present and up to date but
    100, and the server's list of the same files. Made once; each round removes the 100."""
    folder = os.path.join(work, "large")
    base = os.path.join(www, "WIN")
    names = [f"big{i // 1000:03d}/asset_{i:06d}_lod{i % 4}.pak" for i in range(entries)]
    missing = set(names[::max(1, entries // 100)][:100])
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy2(os.path.join(world.build_dir(), "bin", "Launcher.exe"), os.path.join(folder, "Launcher.exe"))
    for name in names:
        path = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if name not in missing:
            open(path, "wb").close()
    for name in missing:
        path = os.path.join(base, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"m" * SMALL_SIZE)
    listed = [(n, SMALL_SIZE) for n in names]
    with open(os.path.join(folder, "version_list.txt"), "w") as f:
        f.write("".join(f"{n} v1 {s}\n" for n, s in listed if n not in missing))
    return folder, listed, sorted(missing)


def idle_entries(entries):
    """The listed names and size of an installation of `entries` files, 1,000 to a folder: the
    large list's names, or, where a list of those would be over the 16 MiB a list may be
    (about 450,000 entries), short names ("d123/f456") of files listed empty."""
    names = [f"big{i // 1000:03d}/asset_{i:06d}_lod{i % 4}.pak" for i in range(entries)]
    if sum(len(n) for n in names) + entries * len(f" v1 {SMALL_SIZE}\n") <= LIST_SIZE_LIMIT:
        return names, SMALL_SIZE
    return [f"d{i // 1000:03d}/f{i % 1000:03d}" for i in range(entries)], 0


def make_idle_installation(work, www, entries):
    """An installation holding `entries` files, every one listed locally at the server's tag:
    a start with nothing to fetch."""
    folder = os.path.join(work, f"idle-{entries}")
    names, size = idle_entries(entries)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy2(os.path.join(world.build_dir(), "bin", "Launcher.exe"), os.path.join(folder, "Launcher.exe"))
    for name in names:
        path = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").close()
    listed = [(n, size) for n in names]
    with open(os.path.join(folder, "version_list.txt"), "w") as f:
        f.write("".join(f"{n} v1 {s}\n" for n, s in listed))
    return folder, listed


def idle_starts(work, www, args):
    """Start to end of a run with nothing to fetch: one listed file against --idle-entries,
    interleaved rounds; answers (one-file seconds, many-file seconds, longest stalls)."""
    folder, listed = make_idle_installation(work, www, args.idle_entries)
    # The first start reads every folder and records them; the rounds that follow are the
    # starts a player makes day after day. Its folders are dated back as a settled
    # installation's are, so that the first start may record them.
    past = time.time() - 60
    for root, dirs, _ in os.walk(folder):
        for name in dirs:
            os.utime(os.path.join(root, name), (past, past))
    serve_list(www, listed)
    game_registry.set_install_path(world.to_windows_path(folder))
    first, _, _ = run_launcher(folder, 1800)
    print(f"idle: first start with {args.idle_entries} files (every folder read) {first:.2f} s", flush=True)
    one, many, stalls = [], [], []
    for round_number in range(args.idle_rounds):
        serve_list(www, [("kept.pak", SMALL_SIZE)])
        seconds, _, _ = run_launcher(fresh_install(work, "install", keep_kept=True), 600)
        one.append(seconds)
        serve_list(www, listed)
        game_registry.set_install_path(world.to_windows_path(folder))
        seconds, stall, _ = run_launcher(folder, 1800, probe=True)
        many.append(seconds)
        stalls.append(stall["longest_ms"])
        print(f"idle round {round_number + 1}: one file {one[-1]:.2f} s, {args.idle_entries} files "
              f"{many[-1]:.2f} s, longest stall {stalls[-1]:.1f} ms", flush=True)
    med = statistics.median
    print(f"nothing to fetch, start to end (medians of {args.idle_rounds}): one file {med(one):.2f} s, "
          f"{args.idle_entries} files {med(many):.2f} s, {med(many) - med(one):.2f} s more; longest stall "
          f"{max(stalls):.1f} ms")


# One connection per file, as a launcher that fetches one file at a time makes.
CURL_ONE_AT_A_TIME = ("--http1.0", "-H", "Connection: close")


def fresh_install(work, name, keep_kept=False, program=None):
    """An empty installation `work/name` holding `program` (the build's Launcher.exe by default)
    as its Launcher.exe, named in the registry."""
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy2(program or os.path.join(world.build_dir(), "bin", "Launcher.exe"),
                 os.path.join(folder, "Launcher.exe"))
    if keep_kept:
        with open(os.path.join(folder, "kept.pak"), "wb") as f:
            f.write(b"k" * SMALL_SIZE)
        with open(os.path.join(folder, "version_list.txt"), "w") as f:
            f.write(f"kept.pak v1 {SMALL_SIZE}\n")
    game_registry.set_install_path(world.to_windows_path(folder))
    return folder


# With --probe-hidden: the dialog's class, which it has from its creation on, before its title
# is set and before it is shown.
DIALOG_CLASS = "#32770"
PROBE_HIDDEN = False


def run_launcher(folder, timeout, probe=False, count_writes=False):
    """Seconds from the start of Launcher.exe to the end text; the stall figures and the list
    writes when asked for. The dialog is closed afterwards."""
    writes = ListWrites(folder) if count_writes else None
    exe = world.to_windows_path(os.path.join(folder, "Launcher.exe"))
    # The probe waits for the window before the program starts, so that it answers from the
    # window's first appearance: the browser control's start and the first ticks included.
    if probe and PROBE_HIDDEN:
        stall = winprobe.stall_probe(None, cls=DIALOG_CLASS, hidden=True, seconds=timeout)
    else:
        stall = winprobe.stall_probe(TITLE, seconds=timeout) if probe else None
    start = time.monotonic()
    started = winprobe.start(f'"{exe}"', cwd=world.to_windows_path(folder))
    try:
        winprobe.wait_control(TITLE, IDC_STATUS, text=END, msgbox=False, timeout=timeout)
        seconds = time.monotonic() - start
        winprobe.close(TITLE, msgbox=False)
        started.wait(60)
        closing_ms = (time.monotonic() - start - seconds) * 1000
        stalls = stall() if stall else None
        if stalls:
            # The end text was seen this long before the window was gone: a longest stall that
            # began within it was the end's or the close's, not the download's.
            stalls["closing_ms"] = closing_ms
    finally:
        started.stop()
        if writes:
            writes.close()
    return seconds, stalls, writes


class DiskWriter:
    """Another program busy on the same disk: `dd` writing `mib` MiB beside the installation,
    flushed, removed and written again, until stopped."""

    def __init__(self, work, mib):
        self.path = os.path.join(work, "disk-writer.bin")
        self.stopping = threading.Event()
        self.proc = None
        self.thread = threading.Thread(target=self._loop, args=(mib,), daemon=True)
        self.thread.start()

    def _loop(self, mib):
        while not self.stopping.is_set():
            self.proc = subprocess.Popen(["dd", "if=/dev/zero", f"of={self.path}", "bs=1M", f"count={mib}",
                                          "conv=fsync", "status=none"], stdin=subprocess.DEVNULL)
            self.proc.wait()
            if os.path.exists(self.path):
                os.unlink(self.path)

    def stop(self):
        self.stopping.set()
        if self.proc:
            self.proc.terminate()
        self.thread.join(60)
        if os.path.exists(self.path):
            os.unlink(self.path)


def run_curl(work, urls, flags=CURL_ONE_AT_A_TIME):
    """Seconds curl takes to fetch every url with `flags`."""
    config = os.path.join(work, "curl.conf")
    out = os.path.join(work, "curl-out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with open(config, "w") as f:
        for i, url in enumerate(urls):
            f.write(f'url = "{url}"\noutput = "{out}/{i}"\n')
    start = time.monotonic()
    subprocess.run(["curl", "-s", "-f", "--no-progress-meter", *flags, "-K", config], check=True,
                   timeout=3600, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    shutil.rmtree(out, ignore_errors=True)
    return seconds


def inside(args):
    work = os.environ["LAUNCHER_TEST_WORK"]
    www = os.environ["LAUNCHER_TEST_WWW"]
    if args.idle_rounds:
        os.makedirs(os.path.join(www, "WIN"), exist_ok=True)
        with open(os.path.join(www, "WIN", "kept.pak"), "wb") as f:
            f.write(b"k" * SMALL_SIZE)
        idle_starts(work, www, args)
        return True
    names = make_files(www, args.files, args.big_mib)
    small_entries = [(n, SMALL_SIZE) for n in names]
    small_urls = [f"http://127.0.0.1/WIN/{n}" for n in names]
    big_bytes = args.big_mib << 20
    timeout = max(600.0, args.files * 1.0)

    empty, small, curl_small, stalls, writes, list_bytes = [], [], [], [], [], []
    for round_number in range(args.rounds):
        serve_list(www, [("kept.pak", SMALL_SIZE)])
        empty.append(run_launcher(fresh_install(work, "install", keep_kept=True), 120)[0])

        serve_list(www, small_entries)
        seconds, stall, counted = run_launcher(fresh_install(work, "install"), timeout, probe=True,
                                               count_writes=True)
        small.append(seconds)
        stalls.append(stall["longest_ms"])
        writes.append(counted.writes)
        list_bytes.append(counted.bytes)
        final_list = os.path.getsize(os.path.join(work, "install", "version_list.txt"))
        curl_small.append(run_curl(work, small_urls))
        print(f"round {round_number + 1}: empty {empty[-1]:.2f} s, {args.files} files {small[-1]:.2f} s "
              f"(curl {curl_small[-1]:.2f} s), longest stall {stalls[-1]:.1f} ms "
              f"(begun {stall['longest_after_start_ms']:.0f} ms after the window appeared), "
              f"list rewrites {writes[-1]}, {list_bytes[-1]} bytes", flush=True)

    big, curl_big, big_stalls = [], [], []
    writer = DiskWriter(work, args.disk_writer_mib) if args.disk_writer_mib and args.big_rounds else None
    for round_number in range(args.big_rounds):
        serve_list(www, [("big.bin", big_bytes)])
        folder = fresh_install(work, "install")
        seconds, stall, _ = run_launcher(folder, 1800, probe=True)
        whole = os.path.getsize(os.path.join(folder, "big.bin")) == big_bytes
        big.append(seconds)
        big_stalls.append(stall["longest_ms"])
        shutil.rmtree(folder, ignore_errors=True)
        curl_big.append(run_curl(work, ["http://127.0.0.1/WIN/big.bin"]))
        print(f"big round {round_number + 1}: launcher {big[-1]:.2f} s (whole: {whole}), curl {curl_big[-1]:.2f} s, "
              f"longest stall {big_stalls[-1]:.1f} ms, begun {stall['longest_after_start_ms']:.0f} ms after the "
              f"window appeared and {stall['longest_before_end_ms']:.0f} ms before it was gone (end text seen "
              f"{stall['closing_ms']:.0f} ms before); slowest answers (ms at ms): "
              f"{', '.join(f'{a:.1f} at {b:.0f}' for a, b in stall['slowest'])}", flush=True)

    if writer:
        writer.stop()

    large, large_stalls, large_bytes = [], [], []
    if args.list_rounds:
        folder, large_entries, missing = make_large_installation(work, www, args.list_entries)
        serve_list(www, large_entries)
    for round_number in range(args.list_rounds):
        for name in missing:
            path = os.path.join(folder, *name.split("/"))
            if os.path.exists(path):
                os.unlink(path)
        game_registry.set_install_path(world.to_windows_path(folder))
        seconds, stall, counted = run_launcher(folder, 1800, probe=True, count_writes=True)
        large.append(seconds)
        large_stalls.append(stall["longest_ms"])
        large_bytes.append(counted.bytes)
        print(f"large list round {round_number + 1}: {args.list_entries} entries, {len(missing)} fetched in "
              f"{seconds:.2f} s, longest stall {stall['longest_ms']:.1f} ms, list rewrites {counted.writes}, "
              f"{counted.bytes} bytes", flush=True)

    med = statistics.median
    fixed = med(empty)
    # Each round against its own fixed cost and its own curl: on a shared machine the load
    # changes from one round to the next, and a ratio within a round is steadier than a
    # ratio of medians.
    round_per_file = [(small[i] - empty[i]) / args.files for i in range(args.rounds)]
    round_ratio = [round_per_file[i] / (curl_small[i] / args.files) for i in range(args.rounds)]
    per_file = med(round_per_file)
    curl_per_file = med(curl_small) / args.files
    print()
    print(f"rounds: {args.rounds} (small files), {args.big_rounds} ({args.big_mib} MiB); medians below")
    print(f"fixed cost of a run (start to end, nothing to fetch): {fixed:.2f} s")
    print(f"{args.files} files of {SMALL_SIZE} bytes: launcher {med(small):.2f} s, minus the fixed cost "
          f"{med(small) - fixed:.2f} s; curl --http1.0 {med(curl_small):.2f} s")
    print(f"per file (median of the rounds, each less its own fixed cost): launcher {per_file * 1000:.2f} ms "
          f"(best round {min(round_per_file) * 1000:.2f} ms), curl {curl_per_file * 1000:.2f} ms, "
          f"overhead over curl {(per_file - curl_per_file) * 1000:.2f} ms, ratio to curl within a round "
          f"{med(round_ratio):.1f} (median), {min(round_ratio):.1f} (best)")
    if big:
        # Start to end includes the fixed cost of a run; the rate after it is the download's
        # own, when the run took longer than that cost at all.
        whole_rate = big_bytes / 1e6 / med(big)
        own = med(big) - fixed
        big_rate = big_bytes / 1e6 / own if own > 0.05 else whole_rate
        curl_rate = big_bytes / 1e6 / med(curl_big)
        print(f"{args.big_mib} MiB file: launcher {med(big):.2f} s start to end ({whole_rate:.0f} MB/s; "
              f"{big_rate:.0f} MB/s after the fixed cost), curl {med(curl_big):.2f} s ({curl_rate:.0f} MB/s), "
              f"ratio {whole_rate / curl_rate:.2f} start to end, {big_rate / curl_rate:.2f} after the fixed cost")
    print(f"longest stall of the dialog's thread: {max(stalls + big_stalls):.1f} ms "
          f"(median of the rounds' longest {med(stalls + big_stalls):.1f} ms)")
    if large:
        print(f"list of {args.list_entries} entries, 100 files fetched: {med(large):.2f} s, longest stall "
              f"{max(large_stalls):.1f} ms (median of the rounds' longest {med(large_stalls):.1f} ms), "
              f"{med(large_bytes):.0f} list bytes written")
    print(f"local list for {args.files} files: {med(writes):.0f} rewrites, {med(list_bytes):.0f} bytes written")
    # 100,000 files at the measured pace: one rewrite per interval, each of the list as long
    # as it is then (it grows evenly), plus the final one.
    line = final_list / args.files
    duration = ESTIMATE_FILES * per_file
    rewrites = int(duration / LIST_INTERVAL_S) + 1
    estimate = rewrites * (ESTIMATE_FILES * line / 2) + ESTIMATE_FILES * line
    after_each = sum(range(1, ESTIMATE_FILES + 1)) * line
    print(f"local list for {ESTIMATE_FILES} files (estimate, {line:.0f} bytes a line, {duration:.0f} s): "
          f"about {rewrites + 1} rewrites, {estimate / 1e6:.0f} MB written "
          f"(a rewrite after every file: {after_each / 1e9:.0f} GB)")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build", "mingw"),
                        help="the mingw build tree holding bin/Launcher.exe and bin/winprobe.exe")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--big-rounds", type=int, default=3)
    parser.add_argument("--list-entries", type=int, default=100000)
    parser.add_argument("--list-rounds", type=int, default=3)
    parser.add_argument("--idle-entries", type=int, default=100000)
    parser.add_argument("--idle-rounds", type=int, default=0,
                        help="rounds of a start with nothing to fetch, one file against --idle-entries; "
                             "with it, only those rounds run")
    parser.add_argument("--disk-writer-mib", type=int, default=0,
                        help="during the big rounds, dd writes this many MiB beside the installation, "
                             "over and over (0: none)")
    parser.add_argument("--probe-hidden", action="store_true",
                        help="probe the dialog from its creation, before it is shown (its start's own steps)")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.inside:
        global PROBE_HIDDEN
        PROBE_HIDDEN = args.probe_hidden
        sys.exit(0 if inside(args) else 1)
    arguments = ["--files", str(args.files), "--rounds", str(args.rounds), "--big-mib", str(args.big_mib),
                 "--big-rounds", str(args.big_rounds), "--list-entries", str(args.list_entries),
                 "--list-rounds", str(args.list_rounds), "--idle-entries", str(args.idle_entries),
                 "--idle-rounds", str(args.idle_rounds), "--disk-writer-mib", str(args.disk_writer_mib),
                 *(["--probe-hidden"] if args.probe_hidden else [])]
    sys.exit(world.run_isolated("update_bench", __file__, build, arguments, 14400, nginx=True))


if __name__ == "__main__":
    main()
