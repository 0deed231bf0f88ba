#!/usr/bin/env python3
"""Download benchmark: the launcher's download job under Wine against nginx on loopback,
next to curl fetching the same files in the same run.

    python3 bench/net/run_download_bench.py [--build build/mingw] [--baseline EXE]

Runs itself inside tests/harness/isolate.py --nginx (own network namespace, Wine prefix,
nginx on 127.0.0.1:80), makes a 1 GiB file and a 16 MiB file (the most a memory-mode job
takes), and prints for each the job's MB/s, the job's MB/s while it checks the body against
a signed tag and block digest as a keyed launcher does (file mode), curl's MB/s, the ratios, and the job's
peak working set above the idle process; each figure the median of at least five
interleaved rounds.
File mode writes the 1 GiB to disk (so does curl); memory mode keeps the 16 MiB in the job's
block (curl discards it). With --baseline, another build's download_bench.exe runs in the same
rounds, in an order that rotates from round to round, and its figures are printed beside.
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "harness"))
import world  # noqa: E402

FILES = [("file", "big_1g.bin", 1024), ("memory", "big_16m.bin", 16)]
BLOCK = 4 * 1024 * 1024  # the signed record's block (SIGN_BLOCK_SIZE)


def signed_check(path, size):
    """The tag and the block digest a signed record gives the file."""
    whole = hashlib.sha256()
    blocks = b""
    with open(path, "rb") as f:
        while block := f.read(BLOCK):
            whole.update(block)
            blocks += hashlib.sha256(block).digest()
    return (whole.hexdigest()[:32], str(size), hashlib.sha256(blocks).hexdigest())


def make_file(path, mib):
    if os.path.exists(path) and os.path.getsize(path) == mib << 20:
        return
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)


def figures(line):
    return dict(item.split("=", 1) for item in line.split())


def curl_rate(url, output):
    out = subprocess.run(["curl", "-s", "-f", "--http1.0", "-o", output, "-w", "%{speed_download}", url],
                         check=True, capture_output=True, text=True, timeout=300).stdout
    return float(out.replace(",", ".")) / 1e6


def run_job(program, url, target, work, check=None):
    """One run of the job; its figures. `check`: (tag, size, block digest) to verify the body
    as it arrives."""
    args = [world.WINE64, program, url] + ([world.to_windows_path(target)] if target else [])
    if check:
        args += list(check)
    # Output to a file: Wine's service processes inherit the program's handles and would
    # hold a pipe open until the world ends.
    report = os.path.join(work, "bench_output.txt")
    with open(report, "w") as out:
        subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, timeout=600, stdin=subprocess.DEVNULL)
    with open(report) as f:
        output = f.read()
    line = [entry for entry in output.splitlines() if entry.startswith("mode=")]
    if not line:
        print(output, file=sys.stderr)
        return None
    return figures(line[0])


def inside(build, rounds, baseline):
    work = os.environ["LAUNCHER_TEST_WORK"]
    www = os.path.join(os.environ["LAUNCHER_TEST_WWW"], "WIN")
    os.makedirs(www, exist_ok=True)
    programs = [("job", os.path.join(build, "bin", "download_bench.exe"))]
    if baseline:
        programs.append(("baseline", baseline))
    for mode, name, mib in FILES:
        make_file(os.path.join(www, name), mib)
    print(f"median of {rounds} interleaved rounds (job, job verifying, curl)")
    print(f"{'program':<9} {'mode':<7} {'size':>8} {'job MB/s':>9} {'verif MB/s':>11} {'curl MB/s':>10} "
          f"{'ratio':>6} {'verif ratio':>12} {'idle MiB':>9} {'peak MiB':>9} {'added MiB':>10}")
    ok = True
    last = None
    for mode, name, mib in FILES:
        url = f"127.0.0.1/WIN/{name}"
        target = os.path.join(work, "job_" + name) if mode == "file" else None
        curl_target = os.path.join(work, "curl_" + name) if mode == "file" else "/dev/null"
        # A launcher built with a signing key checks files (file mode) against the signed
        # record; one larger than a block, as this one, by its block digest.
        check = signed_check(os.path.join(www, name), mib << 20) if mode == "file" else None
        plain = {label: [] for label, _ in programs}
        verified = {label: [] for label, _ in programs}
        runs = {label: [] for label, _ in programs}
        curls = []
        for round_number in range(rounds):
            # The order rotates from round to round, so that neither build always follows the
            # other's (or curl's) gigabyte still being written back.
            shift = round_number % len(programs)
            for label, program in programs[shift:] + programs[:shift]:
                for kind in ("plain", "verified") if check else ("plain",):
                    run = run_job(program, url, target, work, check if kind == "verified" else None)
                    if run is None:
                        return False
                    ok = ok and run["complete"] == "1" and int(run["bytes"]) == mib << 20
                    ok = ok and run["by_blocks"] == ("1" if kind == "verified" else "0")
                    (verified if kind == "verified" else plain)[label].append(float(run["mbps"]))
                    runs[label].append(run)
                    if target and os.path.exists(target):
                        os.unlink(target)
            curls.append(curl_rate("http://" + url, curl_target))
            if os.path.exists(curl_target) and curl_target != "/dev/null":
                os.unlink(curl_target)
        curl = statistics.median(curls)
        for label, _ in programs:
            job = statistics.median(plain[label])
            verif = statistics.median(verified[label]) if verified[label] else float("nan")
            memory = runs[label][len(runs[label]) // 2]
            if label == "job":
                last = memory
            print(f"{label:<9} {mode:<7} {mib:>6}Mi {job:>9.1f} {verif:>11.1f} {curl:>10.1f} {job / curl:>6.2f} "
                  f"{verif / curl:>12.2f} {float(memory['idle_mib']):>9.1f} {float(memory['peak_mib']):>9.1f} "
                  f"{float(memory['added_mib']):>10.1f}  rounds {', '.join(f'{v:.0f}' for v in plain[label])}")
    print(f"receive buffer: {last['receive_buffer']} bytes")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build", "mingw"),
                        help="the mingw build tree holding bin/download_bench.exe")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds, at least 5 (default 5)")
    parser.add_argument("--baseline", help="another build's download_bench.exe, run in the same rounds")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.inside:
        sys.exit(0 if inside(build, max(5, args.rounds), args.baseline) else 1)
    baseline = ["--baseline", os.path.abspath(args.baseline)] if args.baseline else []
    sys.exit(world.run_isolated("download_bench", __file__, build, ["--rounds", str(args.rounds), *baseline], 1500,
                                nginx=True))


if __name__ == "__main__":
    main()
