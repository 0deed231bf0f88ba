#!/usr/bin/env python3
"""Download benchmark: the launcher's download job under Wine against nginx on loopback,
next to curl fetching the same files in the same run.

    python3 bench/net/run_download_bench.py [--build build/mingw]

Runs itself inside tests/harness/isolate.py --nginx (own network namespace, Wine prefix,
nginx on 127.0.0.1:80), makes a 1 GiB file and a 64 MiB file, and prints for each the
job's MB/s, curl's MB/s, the ratio, and the job's peak working set above the idle process.
File mode writes the 1 GiB to disk (so does curl); memory mode keeps the 64 MiB in the job's
block (curl discards it).
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "harness"))
import world  # noqa: E402

FILES = [("file", "big_1g.bin", 1024), ("memory", "big_64m.bin", 64)]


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


def inside(build):
    work = os.environ["LAUNCHER_TEST_WORK"]
    www = os.path.join(os.environ["LAUNCHER_TEST_WWW"], "WIN")
    os.makedirs(www, exist_ok=True)
    program = os.path.join(build, "bin", "download_bench.exe")
    for mode, name, mib in FILES:
        make_file(os.path.join(www, name), mib)
    print(f"{'mode':<7} {'size':>8} {'job MB/s':>9} {'curl MB/s':>10} {'ratio':>6} {'idle MiB':>9} "
          f"{'peak MiB':>9} {'added MiB':>10}")
    ok = True
    for mode, name, mib in FILES:
        url = f"127.0.0.1/WIN/{name}"
        target = os.path.join(work, "job_" + name)
        # The job first, then curl, each once more after the other so neither gains by the
        # page cache alone; the better of each pair is reported.
        rates, curls, runs = [], [], []
        for _ in range(2):
            args = [world.WINE64, program, url] + ([world.to_windows_path(target)] if mode == "file" else [])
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
                return False
            run = figures(line[0])
            runs.append(run)
            rates.append(float(run["mbps"]))
            ok = ok and run["complete"] == "1" and int(run["bytes"]) == mib << 20
            curls.append(curl_rate("http://" + url, os.path.join(work, "curl_" + name) if mode == "file" else "/dev/null"))
            for path in (target, os.path.join(work, "curl_" + name)):
                if os.path.exists(path):
                    os.unlink(path)
        best = runs[rates.index(max(rates))]
        print(f"{mode:<7} {mib:>6}Mi {max(rates):>9.1f} {max(curls):>10.1f} {max(rates) / max(curls):>6.2f} "
              f"{float(best['idle_mib']):>9.1f} {float(best['peak_mib']):>9.1f} {float(best['added_mib']):>10.1f}")
    print(f"receive buffer: {runs[-1]['receive_buffer']} bytes")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build", "mingw"),
                        help="the mingw build tree holding bin/download_bench.exe")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.inside:
        sys.exit(0 if inside(build) else 1)
    env = dict(os.environ, LAUNCHER_BUILD_DIR=build)
    command = [sys.executable, os.path.join(SOURCE_DIR, "tests", "harness", "isolate.py"), "--name", "download_bench",
               "--nginx", "--timeout", "1500", "--", sys.executable, os.path.abspath(__file__), "--build", build,
               "--inside"]
    sys.exit(subprocess.run(command, env=env).returncode)


if __name__ == "__main__":
    main()
