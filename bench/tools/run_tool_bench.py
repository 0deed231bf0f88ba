#!/usr/bin/env python3
"""make-version-list at a game's scale next to sha256sum on every processor.

Two build folders, made once in a scratch folder: 4 files of 512 MiB (noise) and 50,000 small
files (1 to 8 KiB, in 500 folders). Each round runs, one after another on the same folder:
sha256sum over every file with one process per processor (xargs -P), then each tool given
(--tool NAME=PATH, the native-release builds, the old one first; options may follow the path, as
in "link=PATH --link") publishing the folder into a fresh OUT_DIR; OLD_TREE below is a checkout
of the release to compare with, built with the native-release preset. Rounds are interleaved, so
that a machine busy with other work meets every contender alike; the files stay in the page
cache between rounds (each is read once before the first round), the outputs are removed and
synced away outside the timed part. Prints each round's seconds and the medians, and each tool's
median against sha256sum's.

    python3 bench/tools/run_tool_bench.py --tool old=OLD_TREE/build/native-release/bin/make-version-list \\
        --tool new=build/native-release/bin/make-version-list \\
        --tool "link=build/native-release/bin/make-version-list --link" --rounds 5
"""

import argparse
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LARGE_FILES, LARGE_SIZE = 4, 512 * 1024 * 1024
SMALL_FILES, SMALL_FOLDERS = 50_000, 500


def make_large(folder):
    os.makedirs(folder)
    chunk = 8 * 1024 * 1024
    for i in range(LARGE_FILES):
        generator = random.Random(i)
        with open(os.path.join(folder, f"pack{i}.pak"), "wb") as f:
            for _ in range(LARGE_SIZE // chunk):
                f.write(generator.randbytes(chunk))


def make_small(folder):
    generator = random.Random(7)
    for i in range(SMALL_FILES):
        sub = os.path.join(folder, f"dir{i % SMALL_FOLDERS:03d}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"file{i:05d}.dat"), "wb") as f:
            f.write(generator.randbytes(generator.randint(1024, 8192)))


def files_of(folder):
    found = []
    for root, _, names in os.walk(folder):
        found.extend(os.path.join(root, name) for name in names)
    return sorted(found)


def warm(folder):
    for path in files_of(folder):
        with open(path, "rb") as f:
            while f.read(8 * 1024 * 1024):
                pass


PEAKS = {}


def timed(command, who=None, **kwargs):
    """Seconds the command took; its peak resident set (MiB) goes to PEAKS[who]."""
    started = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, **kwargs)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]}: exit {process.returncode}")
    if who:
        PEAKS.setdefault(who, []).append(usage.ru_maxrss / 1024)
    return seconds


def sha256sum_everywhere(folder, listing):
    """sha256sum over the folder's files, one process per processor."""
    per_process = max(1, min(500, (len(files_of(folder)) + os.cpu_count() - 1) // os.cpu_count()))
    with open(listing, "rb") as names:
        return timed(["xargs", "-0", "-P", str(os.cpu_count()), "-n", str(per_process), "sha256sum"],
                     stdin=names)


def publish(who, tool, folder, out):
    """One run of the tool (its path and options) on the folder; its warnings (no Varnobee.exe
    in these folders) are not shown."""
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run(["sync"], check=True)
    seconds = timed([*shlex.split(tool), folder, out], who, stderr=subprocess.DEVNULL)
    shutil.rmtree(out, ignore_errors=True)
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", action="append", required=True, help="NAME=PATH of a make-version-list")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scratch", help="folder for the build folders (default: a new one in the temp folder)")
    parser.add_argument("--only", choices=("large", "small"), help="one of the two folders alone")
    args = parser.parse_args()
    tools = [tuple(spec.split("=", 1)) for spec in args.tool]
    scratch = args.scratch or tempfile.mkdtemp(prefix="tool-bench-")
    sets = [name for name in ("large", "small") if args.only in (None, name)]
    try:
        for name in sets:
            folder = os.path.join(scratch, name)
            if not os.path.isdir(folder):
                (make_large if name == "large" else make_small)(folder)
            with open(os.path.join(scratch, f"{name}.list"), "wb") as f:
                f.write(b"".join(path.encode() + b"\0" for path in files_of(folder)))
            warm(folder)
        print(f"{os.cpu_count()} processors; {args.rounds} interleaved rounds; seconds")
        for name in sets:
            folder = os.path.join(scratch, name)
            what = (f"{LARGE_FILES} files of {LARGE_SIZE >> 20} MiB" if name == "large"
                    else f"{SMALL_FILES:,} small files")
            times = {"sha256sum": []}
            times.update({tool: [] for tool, _ in tools})
            for round_number in range(args.rounds):
                times["sha256sum"].append(sha256sum_everywhere(folder, os.path.join(scratch, f"{name}.list")))
                for tool, path in tools:
                    times[tool].append(publish((name, tool), path, folder, os.path.join(scratch, "out")))
                print(f"{what}, round {round_number + 1}: " +
                      ", ".join(f"{who} {seconds[-1]:.3f}" for who, seconds in times.items()), flush=True)
            reference = statistics.median(times["sha256sum"])
            print(f"{what}, median: sha256sum on every processor {reference:.3f}")
            for tool, _ in tools:
                median = statistics.median(times[tool])
                peak = max(PEAKS[(name, tool)])
                print(f"{what}, median: {tool} {median:.3f} ({median / reference:.2f}x sha256sum), "
                      f"peak resident {peak:.0f} MiB")
    finally:
        if not args.scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
