#!/usr/bin/env python3
"""Pace of an update of many small files, over a delayed link and on loopback: the real
launcher under Wine against nginx, next to curl keeping 8 transfers in flight on the same URLs
in the same rounds.

    python3 bench/update/run_pace_bench.py [--build build/mingw] [--rounds 3]
                                           [--delay-ms 10] [--big-mib 1024] [--big-rounds 3]
                                           [--baseline-delayed EXE] [--baseline-loopback EXE]
                                           [--floor-rounds N] [--https]

Runs itself inside tests/harness/isolate.py (own network namespace, Wine prefix, display).

Delayed link: two tap devices joined through vde_switch (a hub) and wirefilter, which delays
every frame by --delay-ms in each direction (10 ms: a 20 ms round trip, a home line to a nearby
CDN). Tap A stays in this namespace as 192.0.2.1 (Wine, curl); tap B moves into a namespace of
its own as 192.0.2.2, where nginx serves. The round trip is measured with ping first. The
launcher is LauncherDelayedLink.exe (LAUNCHER_UPDATE_HOST 192.0.2.2).

Loopback: nginx on 127.0.0.1, Launcher.exe.

With --https every contender speaks HTTPS to the same nginx, which holds a certificate of a
test authority made for the run (tests/harness/tls_world.py): the launchers are
LauncherDelayedLinkHttps.exe (https://updates.test, 192.0.2.2:443) and LauncherHttpsLoopback.exe
(https://loop.test, 127.0.0.1:443), the run's hosts file names both, the run's Wine trusts
the authority, and curl is given it with --cacert. The baselines are then launchers of the
same addresses.

Each round, in an order that rotates from round to round: the launcher fetching 150 files of
2.5 KiB into a fresh installation and then 750, start to end text; curl
`--parallel --parallel-max 8` on the same URLs; and, when given, a baseline launcher (an older
build) the same way. The cost of one more file is (time for 750 - time for 150) / 600, which
leaves out the fixed cost of a run (Wine, the window, the list). Then the 1 GiB file on
loopback, the launcher against the baseline and curl, interleaved. Prints every round and the
medians.

With --floor-rounds N, also N rounds of the floor under Wine: file_steps_floor.exe taking only
the file steps of each small download (the part created, written, flushed, closed and moved
over its target, in the same folder layout), 150 and then 750 files, with 1 and with 8
threads, the part in the launcher's part folder and beside the target, and curl on loopback in
the same rounds.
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
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "harness"))
sys.path.insert(0, HERE)
import hosts_file  # noqa: E402
import tls_world  # noqa: E402
import world  # noqa: E402
from run_update_bench import fresh_install, run_curl, run_launcher, serve_list  # noqa: E402

SMALL_SIZE = 2560
FEW, MANY = 150, 750
SERVER_ADDRESS = "192.0.2.2"
CLIENT_ADDRESS = "192.0.2.1"
LIFETIME_S = 7200  # every process started here ends by itself after this at the latest
# The names the HTTPS launchers are built for (bench/update/CMakeLists.txt).
DELAYED_NAME = "updates.test"
LOOPBACK_NAME = "loop.test"


class Scheme:
    """How the contenders reach the server: plain HTTP to the addresses, or HTTPS to the names
    with the run's own authority."""

    def __init__(self, work, https):
        self.https = https
        self.curl_flags = ()
        if not https:
            return
        authority = tls_world.TestAuthority(os.path.join(work, "authority"), "Varnobee bench authority")
        tls_world.trust_in_this_run(work, [authority])
        hosts_file.BoundHosts(work, {DELAYED_NAME: SERVER_ADDRESS, LOOPBACK_NAME: "127.0.0.1"}).__enter__()
        self.certificate = authority.issue("bench.test", [DELAYED_NAME, LOOPBACK_NAME])
        self.curl_flags = ("--cacert", authority.cert)

    def host(self, address):
        """What the URLs name for a server at `address`."""
        if not self.https:
            return address
        return DELAYED_NAME if address == SERVER_ADDRESS else LOOPBACK_NAME

    def url(self, address, path):
        return f"{'https' if self.https else 'http'}://{self.host(address)}{path}"

    def nginx_extra(self, address, root):
        """The TLS server block beside the plain one, when HTTPS is measured."""
        if not self.https:
            return ""
        return tls_world.https_server(f"{address}:443", *self.certificate, root)

    def program(self, bin_dir, delayed):
        if self.https:
            return os.path.join(bin_dir, "LauncherDelayedLinkHttps.exe" if delayed else "LauncherHttpsLoopback.exe")
        return os.path.join(bin_dir, "LauncherDelayedLink.exe" if delayed else "Launcher.exe")


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, stdin=subprocess.DEVNULL, **kwargs)


class DelayedLink:
    """The two namespaces and the delaying hub between them; stops what it started, by id."""

    def __init__(self, work, delay_ms):
        self.dir = os.path.join(work, "vde")
        os.makedirs(self.dir, exist_ok=True)
        self.procs = []
        # The far end's namespace lives as long as this holder.
        self.holder = self._start(["unshare", "-n", "sleep", str(LIFETIME_S)])
        time.sleep(0.2)
        for tap in ("A", "B"):
            run("ip", "tuntap", "add", "dev", tap, "mode", "tap")
        pidfile = os.path.join(self.dir, "switch.pid")
        with open(os.path.join(self.dir, "switch.log"), "w") as log:
            run("vde_switch", "--daemon", "--hub", "--tap", "A", "--sock", os.path.join(self.dir, "switch"),
                "--pidfile", pidfile, stdout=log, stderr=log)
        # The daemon writes its id once it has detached.
        deadline = time.monotonic() + 10
        while not (os.path.exists(pidfile) and os.path.getsize(pidfile)) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(pidfile) as f:
            self.switch_pid = int(f.read().strip())
        # The switch has no lifetime of its own: a watchdog ends it, by its id.
        self._start(["sh", "-c", f"sleep {LIFETIME_S}; kill {self.switch_pid}"])
        # wirefilter ends when its input does, so the sleep bounds it.
        self.filter = self._start(["sh", "-c", f"sleep {LIFETIME_S} | wirefilter -v "
                                   f"{os.path.join(self.dir, 'switch')}:tap://B -d {delay_ms}"],
                                  log=os.path.join(self.dir, "wirefilter.log"))
        time.sleep(0.5)
        run("ip", "link", "set", "B", "netns", str(self.holder.pid))
        run("ip", "addr", "add", f"{CLIENT_ADDRESS}/24", "dev", "A")
        run("ip", "link", "set", "A", "up")
        far = self.prefix()
        run(*far, "ip", "link", "set", "lo", "up")
        run(*far, "ip", "addr", "add", f"{SERVER_ADDRESS}/24", "dev", "B")
        run(*far, "ip", "link", "set", "B", "up")

    def _start(self, args, log=None):
        out = open(log, "w") if log else subprocess.DEVNULL
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True,
                                preexec_fn=world.die_with_parent)
        self.procs.append(proc)
        return proc

    def prefix(self):
        return ["nsenter", "-t", str(self.holder.pid), "-n"]

    def round_trip_ms(self):
        out = subprocess.run(["ping", "-c", "10", "-i", "0.2", "-W", "2", SERVER_ADDRESS], capture_output=True,
                             text=True, stdin=subprocess.DEVNULL, timeout=60).stdout
        summary = [line for line in out.splitlines() if "min/avg/max" in line]
        if not summary:
            raise RuntimeError("no answer over the delayed link:\n" + out)
        return [float(v) for v in summary[0].split("=")[1].split()[0].split("/")[:3]]

    def close(self):
        try:
            os.kill(self.switch_pid, 15)
        except OSError:
            pass
        for proc in reversed(self.procs):
            try:
                os.killpg(proc.pid, 15)
            except OSError:
                pass
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                pass


def make_tree(www, count):
    base = os.path.join(www, "WIN", "small")
    os.makedirs(base, exist_ok=True)
    names = []
    for i in range(count):
        name = f"small/f{i:06d}.pak"
        with open(os.path.join(www, "WIN", name), "wb") as f:
            f.write(bytes((i + k) % 251 for k in range(SMALL_SIZE)))
        names.append(name)
    return names


def launcher_seconds(work, www, program, names):
    serve_list(www, [(n, SMALL_SIZE) for n in names])
    folder = fresh_install(work, "install", program=program)
    seconds, _, _ = run_launcher(folder, 1800)
    fetched = sum(1 for n in names if os.path.exists(os.path.join(folder, *n.split("/"))))
    if fetched != len(names):
        raise RuntimeError(f"{program}: {fetched} of {len(names)} files fetched")
    return seconds


# curl as a client that keeps 8 transfers in flight.
CURL_PARALLEL = ("--parallel", "--parallel-max", "8")


def pace_rounds(label, work, www, host, programs, rounds, scheme):
    """Per-file costs in ms for each contender (the programs, then curl), one list per contender."""
    names = make_tree(www, MANY)
    contenders = [(name, lambda count, p=path: launcher_seconds(work, www, p, names[:count]))
                  for name, path in programs]
    contenders.append(("curl --parallel-max 8",
                       lambda count: run_curl(work, [scheme.url(host, f"/WIN/{n}") for n in names[:count]],
                                              CURL_PARALLEL + scheme.curl_flags)))
    return interleaved_costs(label, contenders, rounds, 2)


def interleaved_costs(label, contenders, rounds, digits):
    """Runs each contender's `measure(count)` for FEW and MANY files in every round, the order
    rotating from round to round; answers the cost of one more file in ms, a list per contender."""
    costs = {name: [] for name, _ in contenders}
    for number in range(rounds):
        shift = number % len(contenders)
        figures = []
        for name, measure in contenders[shift:] + contenders[:shift]:
            few = measure(FEW)
            many = measure(MANY)
            cost = (many - few) / (MANY - FEW) * 1000
            costs[name].append(cost)
            figures.append(f"{name} {few:.{digits}f} s / {many:.{digits}f} s -> {cost:.2f} ms")
        print(f"{label} round {number + 1}: " + "; ".join(figures), flush=True)
    return costs


def floor_figures(work, bin_dir, count, threads, beside):
    """The figures file_steps_floor.exe prints for the file steps of `count` small files in a
    fresh installation folder, timed by the program itself (Wine's start left out): "seconds"
    and each step's mean milliseconds a file, by name."""
    folder = os.path.join(work, "floor-install")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    command = [world.WINE64, os.path.join(bin_dir, "file_steps_floor.exe"), world.to_windows_path(folder),
               str(count), str(threads)] + (["beside"] if beside else [])
    out = subprocess.run(command, check=True, capture_output=True, text=True, timeout=600,
                         stdin=subprocess.DEVNULL).stdout
    shutil.rmtree(folder, ignore_errors=True)
    return {key: float(value) for key, value in (line.split("=") for line in out.splitlines() if "=" in line)}


def floor_rounds(work, www, bin_dir, rounds):
    """Per-file costs in ms of the file steps alone (the part in the part folder, and beside
    the target as before it), with 1 and 8 threads, and curl's whole file on loopback."""
    names = make_tree(www, MANY)
    steps = {}  # contender -> step -> the 750-file runs' means, one a round

    def floor(name, count, threads, beside):
        figures = floor_figures(work, bin_dir, count, threads, beside)
        if count == MANY:
            for key, value in figures.items():
                if key.endswith("_ms"):
                    steps.setdefault(name, {}).setdefault(key[:-3], []).append(value)
        return figures["seconds"]

    contenders = [(name, lambda count, n=name, t=threads, b=beside: floor(n, count, t, b))
                  for threads in (1, 8) for where, beside in (("in the part folder", False), ("beside", True))
                  for name in [f"file steps, {threads} thread{'s' if threads > 1 else ''}, part {where}"]]
    contenders.append(("curl --parallel-max 8",
                       lambda count: run_curl(work, [f"http://127.0.0.1/WIN/{n}" for n in names[:count]],
                                              CURL_PARALLEL)))
    costs = interleaved_costs("floor", contenders, rounds, 3)
    print(f"file steps of the {MANY}-file runs, each step's mean time a file on its thread (median of the rounds):")
    for name, by_step in steps.items():
        print(f"  {name}: " + ", ".join(f"{step} {statistics.median(values):.2f} ms" for step, values in by_step.items()))
    return costs


def big_rounds(work, www, programs, mib, rounds, scheme):
    path = os.path.join(www, "WIN", "big.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)
    serve_list(www, [("big.bin", mib << 20)])
    seconds = {name: [] for name, _ in programs}
    seconds["curl"] = []
    for number in range(rounds):
        figures = []
        for name, program in programs[number % len(programs):] + programs[:number % len(programs)]:
            folder = fresh_install(work, "install", program=program)
            # What the run before left to be written back is written now, not during this one.
            os.sync()
            took, _, _ = run_launcher(folder, 1800)
            whole = os.path.getsize(os.path.join(folder, "big.bin")) == mib << 20
            shutil.rmtree(folder, ignore_errors=True)
            if not whole:
                raise RuntimeError(f"{name}: the big file is not whole")
            seconds[name].append(took)
            figures.append(f"{name} {took:.2f} s")
        os.sync()
        seconds["curl"].append(run_curl(work, [scheme.url("127.0.0.1", "/WIN/big.bin")],
                                        CURL_PARALLEL + scheme.curl_flags))
        figures.append(f"curl {seconds['curl'][-1]:.2f} s")
        print(f"{mib} MiB round {number + 1}: " + "; ".join(figures), flush=True)
    os.unlink(path)
    return seconds


def summary(label, costs):
    med = statistics.median
    curl = med(costs["curl --parallel-max 8"])
    for name, values in costs.items():
        ratio = f"{med(values) / curl:.2f}x curl" if curl > 0 else "curl's median is not above 0"
        print(f"  {label}: {name}: {med(values):.2f} ms a file (rounds: "
              f"{', '.join(f'{v:.2f}' for v in values)}), {ratio}")


def delayed_rounds(args, work, bin_dir, scheme):
    """The round trip measured over the delayed link, and the per-file costs over it."""
    link = DelayedLink(work, args.delay_ms)
    try:
        rtt = link.round_trip_ms()
        print(f"delayed link: ping round trip min/avg/max {rtt[0]:.1f}/{rtt[1]:.1f}/{rtt[2]:.1f} ms", flush=True)
        www = os.path.join(work, "www-delayed")
        nginx = world.Nginx(work, root=www, listen=(f"{SERVER_ADDRESS}:80",), name="nginx-delayed",
                            prefix=link.prefix(), http_extra=scheme.nginx_extra(SERVER_ADDRESS, www))
        try:
            programs = [("launcher", scheme.program(bin_dir, delayed=True))]
            if args.baseline_delayed:
                programs.append(("baseline launcher", args.baseline_delayed))
            return rtt, pace_rounds("delayed", work, www, SERVER_ADDRESS, programs, args.rounds, scheme)
        finally:
            nginx.stop()
    finally:
        link.close()


def inside(args):
    work = os.environ["LAUNCHER_TEST_WORK"]
    bin_dir = os.path.join(world.build_dir(), "bin")
    results = {}
    rtt = None
    scheme = Scheme(work, args.https)
    if args.rounds:
        rtt, results["delayed"] = delayed_rounds(args, work, bin_dir, scheme)

    www = os.path.join(work, "www-loopback")
    nginx = world.Nginx(work, root=www, name="nginx-loopback", http_extra=scheme.nginx_extra("127.0.0.1", www))
    try:
        programs = [("launcher", scheme.program(bin_dir, delayed=False))]
        if args.baseline_loopback:
            programs.append(("baseline launcher", args.baseline_loopback))
        if args.rounds:
            results["loopback"] = pace_rounds("loopback", work, www, "127.0.0.1", programs, args.rounds, scheme)
        if args.floor_rounds:
            results["file steps alone"] = floor_rounds(work, www, bin_dir, args.floor_rounds)
        big = big_rounds(work, www, programs, args.big_mib, args.big_rounds, scheme) if args.big_rounds else None
    finally:
        nginx.stop()

    print()
    print(f"{'HTTPS' if args.https else 'plain HTTP'}: medians of {args.rounds} interleaved rounds ({args.floor_rounds} for the file steps alone); "
          f"cost of one more file = "
          f"(time for {MANY} - time for {FEW}) / {MANY - FEW}")
    if rtt:
        print(f"  delayed link round trip (ping): {rtt[1]:.1f} ms average")
    for label, costs in results.items():
        summary(label, costs)
    if big:
        med = statistics.median
        for name, values in big.items():
            print(f"  {args.big_mib} MiB file on loopback, start to end text: {name}: {med(values):.2f} s "
                  f"({(args.big_mib << 20) / 1e6 / med(values):.0f} MB/s; rounds "
                  f"{', '.join(f'{v:.2f}' for v in values)})")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build", "mingw"),
                        help="the mingw build tree holding bin/Launcher.exe, bin/LauncherDelayedLink.exe, winprobe")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--delay-ms", type=int, default=10, help="delay of each direction of the link")
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--big-rounds", type=int, default=3)
    parser.add_argument("--baseline-delayed", help="an older launcher built for 192.0.2.2, measured beside")
    parser.add_argument("--baseline-loopback", help="an older launcher built for 127.0.0.1, measured beside")
    parser.add_argument("--floor-rounds", type=int, default=0,
                        help="rounds of file_steps_floor.exe (the file steps alone) next to curl on loopback")
    parser.add_argument("--https", action="store_true",
                        help="every contender over HTTPS, with a test authority made for the run")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.inside:
        sys.exit(0 if inside(args) else 1)
    def missing():
        return [tool for tool in ("vde_switch", "wirefilter", "nginx", "curl", "ping", "nsenter")
                if not (shutil.which(tool) or shutil.which(tool, path="/usr/sbin:/sbin"))]

    if missing() and os.geteuid() == 0:
        # Debian's packages for the delayed link; no test needs them.
        subprocess.run(["apt-get", "install", "-y", "vde2", "iputils-ping"], stdin=subprocess.DEVNULL, check=False)
    if missing():
        sys.exit(f"{', '.join(missing())} missing (apt-get install vde2 nginx curl iputils-ping util-linux)")
    arguments = ["--rounds", str(args.rounds), "--delay-ms", str(args.delay_ms), "--big-mib", str(args.big_mib),
                 "--big-rounds", str(args.big_rounds), "--floor-rounds", str(args.floor_rounds)]
    if args.https:
        arguments.append("--https")
    for flag, value in (("--baseline-delayed", args.baseline_delayed), ("--baseline-loopback", args.baseline_loopback)):
        if value:
            arguments += [flag, os.path.abspath(value)]
    sys.exit(world.run_isolated("pace_bench", __file__, build, arguments, LIFETIME_S))


if __name__ == "__main__":
    main()
