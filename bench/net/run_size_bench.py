#!/usr/bin/env python3
"""Size benchmark: the launcher's download job under Wine fetching a 1 GiB and a 5 GiB file
from nginx on loopback, next to curl fetching the same files in the same rounds.

    python3 bench/net/run_size_bench.py [--build build/mingw] [--rounds 5]

Runs itself inside tests/harness/isolate.py --nginx (own network namespace, Wine prefix,
nginx on 127.0.0.1:80). Each round fetches the 1 GiB file and the 5 GiB file with the job
(file mode, to disk), then both with curl; it prints for each size the median time and MB/s of
the job and of curl, the 5 GiB time against five times the 1 GiB time (1.00 is linear), and
the job's peak working set above the idle process. Needs some 16 GiB of free disk: the two
files, and one fetched copy at a time.
"""

import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "harness"))
sys.path.insert(0, HERE)
import world  # noqa: E402
from run_download_bench import run_job  # noqa: E402

SIZES_MIB = (1024, 5120)
MIB = 1 << 20


def make_file(path, mib):
    """`mib` MiB of AES-128-CTR keystream: distinct blocks, made at disk speed."""
    if os.path.exists(path) and os.path.getsize(path) == mib * MIB:
        return
    with open(path, "wb") as out:
        zeros = subprocess.Popen(["head", "-c", str(mib * MIB), "/dev/zero"], stdout=subprocess.PIPE)
        subprocess.run(["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", "0f0e0d0c0b0a09080706050403020100",
                        "-iv", "0" * 32], stdin=zeros.stdout, stdout=out, check=True, timeout=1200)
        zeros.stdout.close()
        zeros.wait(timeout=60)


def curl_seconds(url, output):
    out = subprocess.run(["curl", "-s", "-f", "--http1.0", "-o", output, "-w", "%{time_total}", url],
                         check=True, capture_output=True, text=True, timeout=1200).stdout
    return float(out.replace(",", "."))


def inside(build, rounds):
    work = os.environ["LAUNCHER_TEST_WORK"]
    www = os.path.join(os.environ["LAUNCHER_TEST_WWW"], "WIN")
    os.makedirs(www, exist_ok=True)
    program = os.path.join(build, "bin", "download_bench.exe")
    for mib in SIZES_MIB:
        make_file(os.path.join(www, f"size_{mib}m.bin"), mib)
    target = os.path.join(work, "job_target.bin")
    curl_target = os.path.join(work, "curl_target.bin")
    jobs = {mib: [] for mib in SIZES_MIB}
    curls = {mib: [] for mib in SIZES_MIB}
    peaks = {mib: [] for mib in SIZES_MIB}
    ok = True
    for _ in range(rounds):
        for mib in SIZES_MIB:
            run = run_job(program, f"127.0.0.1/WIN/size_{mib}m.bin", target, work)
            if run is None:
                return False
            ok = ok and run["complete"] == "1" and int(run["bytes"]) == mib * MIB
            jobs[mib].append(float(run["seconds"]))
            peaks[mib].append((float(run["peak_mib"]), float(run["added_mib"])))
            os.unlink(target)
        for mib in SIZES_MIB:
            curls[mib].append(curl_seconds(f"http://127.0.0.1/WIN/size_{mib}m.bin", curl_target))
            os.unlink(curl_target)
    print(f"median of {rounds} interleaved rounds (job 1 GiB, job 5 GiB, curl 1 GiB, curl 5 GiB)")
    print(f"{'size':>6} {'job s':>7} {'job MB/s':>9} {'curl s':>7} {'curl MB/s':>10} {'job/curl':>9} "
          f"{'peak MiB':>9} {'added MiB':>10}")
    for mib in SIZES_MIB:
        job, curl = statistics.median(jobs[mib]), statistics.median(curls[mib])
        peak = sorted(peaks[mib])[len(peaks[mib]) // 2]
        print(f"{mib // 1024:>4}Gi {job:>7.2f} {mib * MIB / job / 1e6:>9.1f} {curl:>7.2f} "
              f"{mib * MIB / curl / 1e6:>10.1f} {job / curl:>9.2f} {peak[0]:>9.1f} {peak[1]:>10.1f}")
        print(f"{'':>6} rounds: job {' '.join(f'{t:.2f}' for t in jobs[mib])}; "
              f"curl {' '.join(f'{t:.2f}' for t in curls[mib])}")
    small, large = (statistics.median(jobs[mib]) for mib in SIZES_MIB)
    print(f"5 GiB time / (5 x 1 GiB time): job {large / (5 * small):.2f}, curl "
          f"{statistics.median(curls[5120]) / (5 * statistics.median(curls[1024])):.2f}")
    for mib in SIZES_MIB:
        os.unlink(os.path.join(www, f"size_{mib}m.bin"))
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build", "mingw"),
                        help="the mingw build tree holding bin/download_bench.exe")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds, at least 5 (default 5)")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.inside:
        sys.exit(0 if inside(build, max(5, args.rounds)) else 1)
    sys.exit(world.run_isolated("size_bench", __file__, build, ["--rounds", str(args.rounds)], 3600, nginx=True))


if __name__ == "__main__":
    main()
