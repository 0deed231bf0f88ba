#!/usr/bin/env python3
"""Repair benchmark: Launcher.exe /repair under Wine reading a sound installation of one file
of 1 GiB and of 5 GiB, next to sha256sum reading the same file in the same rounds.

    python3 bench/update/run_repair_bench.py [--build build/mingw] [--rounds 5]

Runs itself inside tests/harness/isolate.py (own network namespace, Wine prefix, Xvfb). Each
size is published with the real make-version-list (signed digest tags, a block map) and
installed whole; each round runs the real launcher with /repair against nginx, from its start
until the end shows (the file is read once and held to its tag; nothing is fetched), then
sha256sum over the same file. It prints the medians, the 5 GiB time against five times the
1 GiB time (1.00 is linear) and the launcher's peak working set (Wine's VmHWM of its process).
Needs some 13 GiB of free disk.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "task"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "harness"))
import world  # noqa: E402

SIZES_MIB = (1024, 5120)
MIB = 1 << 20


def peak_mib(marker):
    """VmHWM of the process whose command line holds `marker`: Wine runs each Windows program
    as a Linux process of its own."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() not in f.read():
                    continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            continue
    return float("nan")


def inside(build, rounds):
    from task_world import WORK, Installation, close_dialog, launcher_bytes, start_launcher, wait_end, world
    tool = os.path.join(build, "host-tools", "bin", "make-version-list")
    trees = {}
    for mib in SIZES_MIB:
        source = os.path.join(WORK, f"build-{mib}")
        os.makedirs(source, exist_ok=True)
        with open(os.path.join(source, "big.pak"), "wb") as out:
            zeros = subprocess.Popen(["head", "-c", str(mib * MIB), "/dev/zero"], stdout=subprocess.PIPE)
            subprocess.run(["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", "1" * 32, "-iv", "0" * 32],
                           stdin=zeros.stdout, stdout=out, check=True, timeout=1200)
            zeros.stdout.close()
            zeros.wait(timeout=60)
        root = os.path.join(WORK, f"www-{mib}")
        subprocess.run([tool, "--link", source, root], check=True, stdout=subprocess.DEVNULL, timeout=1800)
        install = Installation(f"install-{mib}", register=False)
        install.write("Launcher.exe", launcher_bytes())
        os.link(os.path.join(root, "WIN", "big.pak"), install.path("big.pak"))
        shutil.copyfile(os.path.join(root, "WIN", "version_list.txt"), install.path("version_list.txt"))
        trees[mib] = (root, install)
    from game_registry import set_install_path
    repairs = {mib: [] for mib in SIZES_MIB}
    peaks = {mib: [] for mib in SIZES_MIB}
    sums = {mib: [] for mib in SIZES_MIB}
    for _ in range(rounds):
        for mib in SIZES_MIB:
            root, install = trees[mib]
            set_install_path(world.to_windows_path(install.dir))
            nginx = world.Nginx(WORK, root=root, name=f"nginx-{mib}")
            try:
                begun = time.monotonic()
                started = start_launcher(install.path("Launcher.exe"), install.dir, "/repair")
                wait_end(timeout=world.patient(600))
                repairs[mib].append(time.monotonic() - begun)
                peaks[mib].append(peak_mib(f"install-{mib}\\Launcher.exe"))
                close_dialog(started)
                fetched = [line for line in nginx.requests() if "/WIN/big.pak" in line]
            finally:
                nginx.stop()
            if fetched:
                print(f"{mib} MiB: the repair fetched the file: {fetched}")
                return False
        for mib in SIZES_MIB:
            begun = time.monotonic()
            subprocess.run(["sha256sum", trees[mib][1].path("big.pak")], check=True, stdout=subprocess.DEVNULL)
            sums[mib].append(time.monotonic() - begun)
    print(f"median of {rounds} interleaved rounds (/repair 1 GiB, /repair 5 GiB, sha256sum 1 GiB, 5 GiB)")
    print(f"{'size':>6} {'/repair s':>10} {'sha256sum s':>12} {'ratio':>6} {'peak MiB':>9}")
    for mib in SIZES_MIB:
        repair, peer = statistics.median(repairs[mib]), statistics.median(sums[mib])
        print(f"{mib // 1024:>4}Gi {repair:>10.2f} {peer:>12.2f} {repair / peer:>6.2f} "
              f"{statistics.median(peaks[mib]):>9.1f}")
        print(f"{'':>6} rounds: /repair {' '.join(f'{t:.2f}' for t in repairs[mib])}; "
              f"sha256sum {' '.join(f'{t:.2f}' for t in sums[mib])}")
    small, large = (statistics.median(repairs[mib]) for mib in SIZES_MIB)
    print(f"5 GiB time / (5 x 1 GiB time): /repair {large / (5 * small):.2f}, sha256sum "
          f"{statistics.median(sums[5120]) / (5 * statistics.median(sums[1024])):.2f}")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build", "mingw"))
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds, at least 5 (default 5)")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.inside:
        sys.exit(0 if inside(build, max(5, args.rounds)) else 1)
    sys.exit(world.run_isolated("repair_bench", __file__, build, ["--rounds", str(args.rounds)], 3600))


if __name__ == "__main__":
    main()
