#!/usr/bin/env python3
"""Block patch benchmark: the launcher's download job under Wine patching a 1 GiB file from
its old copy, against the whole download of the same file in the same rounds.

    python3 bench/net/run_patch_bench.py [--build build/mingw] [--rounds 5] [--delay 20+2]
        [--cases abc] [--links loopback,delayed] [--baseline OTHER/patch_bench.exe] [--size-mib 1024]

Three cases, each published with the real make-version-list (which makes the block maps):
  (a) 1 % of the old file's 1 MiB blocks changed in place;
  (b) 1 MiB inserted at the front;
  (c) a new file with nothing in common with the old one.
For each case and each link it prints the median over interleaved rounds of the bytes nginx
sent (map included) and the job's time, the patch beside the whole download, and the job's
peak working set above idle. With --baseline, another build's patch_bench.exe (say, one of the
previous release) patches each case too, in the same rounds, so the two are compared under the
same load; it is served the maps in their first form (BLOCKMAP1/, no 4 MiB block digests),
which every build reads. The links: loopback, and a delayed link between two network
namespaces joined by vde2 (vde_switch + wirefilter with --delay milliseconds each way).
Runs itself inside tests/harness/isolate.py (its own network namespace and Wine prefix).
--size-mib sets the file's size (1 GiB by default; 5120 for the 5 GiB figures, whose maps have
the third form, so --baseline takes no part then). The blocks are AES-CTR keystream, made at
disk speed and never held in memory.
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "harness"))
import world  # noqa: E402

MIB = 1 << 20
SIZE_MIB = 1024
NETNS = "patchbench"
# Wine's sockets are the wineserver's, in the benchmark's own namespace: the launcher's side is
# tap A there, and nginx runs in NETNS behind tap B.
CLIENT_ADDR, SERVER_ADDR = "192.0.2.1", "192.0.2.2"


def keystream(path, mib, key):
    """`mib` MiB of AES-128-CTR keystream under `key` (32 hex digits): distinct blocks."""
    with open(path, "wb") as out:
        zeros = subprocess.Popen(["head", "-c", str(mib * MIB), "/dev/zero"], stdout=subprocess.PIPE)
        subprocess.run(["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", key, "-iv", "0" * 32],
                       stdin=zeros.stdout, stdout=out, check=True, timeout=1200)
        zeros.stdout.close()
        zeros.wait(timeout=60)


def make_cases(work, cases, size_mib):
    """The old copy and the new files of `cases`, in a build folder for the tool."""
    old = os.path.join(work, "old.bin")
    build = os.path.join(work, "build")
    os.makedirs(build, exist_ok=True)
    keystream(old, size_mib, "00112233445566778899aabbccddeeff")
    if "a" in cases:
        changed = os.path.join(build, "a.bin")
        shutil.copyfile(old, changed)
        with open(changed, "r+b") as f:
            for k in range(size_mib // 100):  # 1 % of the blocks, spread over the file
                f.seek((k * 100 + 37) * MIB)
                f.write(os.urandom(MIB))
    if "b" in cases:
        with open(os.path.join(build, "b.bin"), "wb") as f, open(old, "rb") as src:
            f.write(os.urandom(MIB))
            shutil.copyfileobj(src, f, 8 * MIB)
    if "c" in cases:
        keystream(os.path.join(build, "c.bin"), size_mib, "ffeeddccbbaa99887766554433221100")
    root = os.path.join(work, "www")
    shutil.rmtree(root, ignore_errors=True)
    tool = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
    subprocess.run([tool, build, root], check=True, stdout=subprocess.DEVNULL, timeout=3600)
    shutil.rmtree(build)
    if size_mib < 4096:
        write_first_form_maps(root)
    return old, root


def write_first_form_maps(root):
    """BLOCKMAP1/NAME: the map of BLOCKMAP/NAME without its 4 MiB block digests, for a baseline
    build that reads only the first form."""
    os.makedirs(os.path.join(root, "BLOCKMAP1"), exist_ok=True)
    for name in os.listdir(os.path.join(root, "BLOCKMAP")):
        with open(os.path.join(root, "BLOCKMAP", name), "rb") as f:
            bytes_ = f.read()
        block_size, file_size = struct.unpack_from("<II", bytes_, 8)
        entries_end = 80 + 20 * -(-file_size // block_size)
        with open(os.path.join(root, "BLOCKMAP1", name), "wb") as f:
            f.write(b"VRNBMAP1" + bytes_[8:entries_end])


class DelayedLink:
    """Taps A (the launcher's side, this namespace) and B (moved into NETNS, nginx's), joined by
    a vde hub and wirefilter's delay. Everything it starts is ended by its process id."""

    def __init__(self, work, delay):
        self.dir = os.path.join(work, "vde")
        os.makedirs(self.dir, exist_ok=True)
        run = lambda *a: subprocess.run(list(a), check=True, timeout=30)  # noqa: E731
        run("ip", "tuntap", "add", "dev", "pbA", "mode", "tap")
        run("ip", "tuntap", "add", "dev", "pbB", "mode", "tap")
        sock = os.path.join(self.dir, "switch")
        self.pidfile = os.path.join(self.dir, "switch.pid")
        with open(os.path.join(self.dir, "switch.log"), "w") as log:
            subprocess.run(["vde_switch", "--daemon", "--hub", "--tap", "pbA", "--sock", sock, "--pidfile",
                            self.pidfile], stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=30)
        self.filter_pid = os.path.join(self.dir, "filter.pid")
        with open(os.path.join(self.dir, "filter.log"), "w") as log:
            subprocess.run(["setsid", "-f", "sh", "-c",
                            f"echo $$ > {self.filter_pid}; sleep infinity | wirefilter -v {sock}:tap://pbB -d {delay}"],
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=30)
        time.sleep(1)
        run("ip", "netns", "add", NETNS)
        run("ip", "link", "set", "pbB", "netns", NETNS)
        run("ip", "addr", "add", f"{CLIENT_ADDR}/24", "dev", "pbA")
        run("ip", "link", "set", "pbA", "up")
        for command in (["ip", "link", "set", "lo", "up"], ["ip", "addr", "add", f"{SERVER_ADDR}/24", "dev", "pbB"],
                        ["ip", "link", "set", "pbB", "up"]):
            run("ip", "netns", "exec", NETNS, *command)
        deadline = time.monotonic() + 20
        while subprocess.run(["ping", "-c", "1", "-W", "1", SERVER_ADDR],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("the delayed link does not carry packets")

    def close(self):
        for pidfile, group in ((self.filter_pid, True), (self.pidfile, False)):
            try:
                with open(pidfile) as f:
                    pid = int(f.read().strip())
                os.kill(-pid if group else pid, 15)
            except (OSError, ValueError):
                pass
        subprocess.run(["ip", "netns", "delete", NETNS], timeout=30)


def run_job(program, work, host, name, size, map_folder):
    target = os.path.join(work, "target.bin")
    args = [world.WINE64, program, f"{host}/WIN/{name}", world.to_windows_path(target), str(size)]
    if map_folder:
        args.append(f"{host}/{map_folder}/{name}")
    report = os.path.join(work, "bench_output.txt")
    with open(report, "w") as out:
        subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, timeout=1800, stdin=subprocess.DEVNULL)
    with open(report) as f:
        line = [entry for entry in f.read().splitlines() if entry.startswith("patched=")]
    if not line:
        raise RuntimeError(f"patch_bench gave no figures for {name}")
    figures = dict(item.split("=", 1) for item in line[0].split())
    if figures["complete"] != "1":
        raise RuntimeError(f"{name}: the job did not complete: {line[0]}")
    return figures


def sent_bytes(nginx, start):
    lines = nginx.requests()[start:]
    return sum(int(line.split('"')[2].split()[1]) for line in lines), len(nginx.requests())


def measure(programs, work, old, root, host, prefix, rounds, cases):
    """programs: the build's patch_bench.exe, then the baseline's (or None)."""
    nginx = world.Nginx(work, root=root, listen=(f"{host}:80",), name=f"nginx-{host}", prefix=prefix)
    kinds = ["whole", "patch"] + (["baseline"] if programs[1] else [])
    results = {case: {figure: [] for kind in kinds for figure in (kind, kind + "_bytes", kind + "_added")}
               for case in cases}
    logged = 0
    target = os.path.join(work, "target.bin")
    try:
        for _ in range(rounds):
            for case in cases:
                name = f"{case}.bin"
                size = os.path.getsize(os.path.join(root, "WIN", name))
                for kind in kinds:
                    if os.path.exists(target):
                        os.unlink(target)
                    if kind != "whole":
                        shutil.copyfile(old, target)
                    program = programs[1] if kind == "baseline" else programs[0]
                    map_folder = {"whole": None, "patch": "BLOCKMAP", "baseline": "BLOCKMAP1"}[kind]
                    figures = run_job(program, work, host, name, size, map_folder)
                    sent, logged = sent_bytes(nginx, logged)
                    results[case][kind].append(float(figures["seconds"]))
                    results[case][kind + "_bytes"].append(sent)
                    results[case][kind + "_added"].append(float(figures["added_mib"]))
                    with open(target, "rb") as got, open(os.path.join(root, "WIN", name), "rb") as want:
                        while True:
                            a, b = got.read(8 * MIB), want.read(8 * MIB)
                            if a != b:
                                raise RuntimeError(f"{name} ({kind}) does not end equal")
                            if not a:
                                break
    finally:
        nginx.stop()
    return results


def report(link, results, rounds):
    print(f"\n{link}: median of {rounds} interleaved rounds (the whole download, then the patch, per case)")
    print(f"{'case':<34} {'patch MiB':>10} {'% of file':>9} {'patch s':>8} {'whole s':>8} {'speed-up':>8} "
          f"{'added MiB':>9}")
    names = {"a": "(a) 1 % of 1 MiB blocks changed", "b": "(b) 1 MiB inserted at the front",
             "c": "(c) nothing in common"}
    for case, r in results.items():
        whole = statistics.median(r["whole"])
        whole_bytes = statistics.median(r["whole_bytes"])
        for kind, label in (("patch", names[case]), ("baseline", "  the same, baseline build")):
            if kind not in r:
                continue
            patch_bytes = statistics.median(r[kind + "_bytes"])
            patch = statistics.median(r[kind])
            print(f"{label:<34} {patch_bytes / MIB:>10.1f} {100 * patch_bytes / whole_bytes:>8.2f}% "
                  f"{patch:>8.2f} {whole:>8.2f} {whole / patch:>7.2f}x {statistics.median(r[kind + '_added']):>9.1f}")
        print(f"{'':<34} rounds: whole {' '.join(f'{t:.2f}' for t in r['whole'])}; "
              + "; ".join(f"{kind} {' '.join(f'{t:.2f}' for t in r[kind])}" for kind in ("patch", "baseline")
                          if kind in r))


def inside(build, rounds, delay, cases, links, baseline, size_mib):
    work = os.environ["LAUNCHER_TEST_WORK"]
    programs = (os.path.join(build, "bin", "patch_bench.exe"), baseline)
    old, root = make_cases(work, cases, size_mib)
    print(f"file of {size_mib} MiB")
    if "loopback" in links:
        report("loopback", measure(programs, work, old, root, "127.0.0.1", [], rounds, cases), rounds)
    if "delayed" in links:
        link = DelayedLink(work, delay)
        try:
            results = measure(programs, work, old, root, SERVER_ADDR, ["ip", "netns", "exec", NETNS], rounds, cases)
        finally:
            link.close()
        report(f"delayed link ({delay} ms each way, vde2)", results, rounds)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build", "mingw"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--delay", default="20+2", help="wirefilter's delay, MS+JITTER (default 20+2)")
    parser.add_argument("--cases", default="abc", help="the cases to run, of a, b and c (default abc)")
    parser.add_argument("--links", default="loopback,delayed", help="loopback, delayed or both (the default)")
    parser.add_argument("--baseline", help="another build's patch_bench.exe, run in the same rounds")
    parser.add_argument("--size-mib", type=int, default=SIZE_MIB, help="the file's size in MiB (default 1024)")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.baseline and args.size_mib >= 4096:
        parser.error("--baseline reads maps of the first form, which holds no size of 4 GiB or more")
    cases = "".join(case for case in "abc" if case in args.cases)
    links = [link for link in args.links.split(",") if link in ("loopback", "delayed")]
    if not cases or not links:
        parser.error("--cases takes letters of abc, --links loopback and/or delayed")
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    if args.inside:
        sys.exit(0 if inside(build, args.rounds, args.delay, cases, links, baseline, args.size_mib) else 1)
    arguments = ["--rounds", str(args.rounds), "--delay", args.delay, "--cases", cases, "--links", ",".join(links),
                 "--size-mib", str(args.size_mib)] + (["--baseline", baseline] if baseline else [])
    sys.exit(world.run_isolated("patch_bench", __file__, build, arguments, 7200))


if __name__ == "__main__":
    main()
