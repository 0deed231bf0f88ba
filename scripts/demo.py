#!/usr/bin/env python3
"""The launcher at work, from nothing: a small demo game is published with make-version-list,
served by nginx on 127.0.0.1:80 (the deployment guide's configuration, slowed down so that the
progress can be watched) with a news page on 127.0.0.3:80, inside a private network namespace;
Launcher.exe runs under Wine on the user's display (else on Xvfb), replaces itself with the
new launcher of the demo release, updates the empty installation and starts the game when
Play is pressed. The release is signed with a throwaway key made for this run, and the launcher
is the one built with its public key: it verifies the release before it trusts it, and a second,
tampered copy of the release is shown to be refused. Leaves a screenshot of the window mid-update and report.txt in the output
folder. Every process it starts is stopped on the way out.

scripts/demo.sh builds what this needs and then runs it."""

import argparse
import filecmp
import os
import random
import shutil
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "harness"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))
import guide_config  # noqa: E402
import launcher_run  # noqa: E402
import winprobe  # noqa: E402
import world  # noqa: E402

NAME = "demo"
DOWNLOADING = "\u4e0b\u8f09\u4e2d"  # the status line's "downloading" text, before the file name


class DemoWorld(world.World):
    """The tests' isolated world, but on the user's own display when there is one."""

    def __init__(self, name, user_display):
        super().__init__(name)
        self.user_display = user_display

    def _start_display(self):
        if self.user_display:
            self.display = self.user_display
        else:
            super()._start_display()


def usable_display():
    """$DISPLAY when it names a local X server whose socket this network namespace can reach
    (the socket file; abstract sockets stay behind in the machine's namespace)."""
    display = os.environ.get("DISPLAY", "")
    if display.startswith(":"):
        number = display[1:].split(".")[0]
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return display
    return None


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_demo_build(build, launcher):
    """A few files in folders, a name with a space, names with accented letters, the game, and
    a new launcher (the keyed one with a release mark appended, which Windows ignores)."""
    bin_dir = os.path.dirname(launcher)
    rng = random.Random(7)
    with open(launcher, "rb") as f:
        write(os.path.join(build, "Launcher.exe"), f.read() + b"\0Varnobee demo release 2: new launcher")
    shutil.copyfile(os.path.join(bin_dir, "Varnobee.exe"), os.path.join(build, "Varnobee.exe"))
    write(os.path.join(build, "data", "maps", "valle.map"), rng.randbytes(600_000))
    write(os.path.join(build, "data", "sonidos", "canci\u00f3n del valle.ogg"), rng.randbytes(1_500_000))
    write(os.path.join(build, "data", "texturas", "piedra ma\u00f1ana.dds"), rng.randbytes(900_000))
    write(os.path.join(build, "videos", "intro.bik"), rng.randbytes(4_000_000))
    write(os.path.join(build, "readme.txt"), b"Varnobee demo build. Have fun!\r\n" * 64)


def news_page(folder):
    write(os.path.join(folder, "launcher", "index.html"), (
        "<html><head><meta charset='utf-8'><title>Varnobee</title></head>"
        "<body style='font-family:sans-serif;background:#123;color:#eee'>"
        "<h1>Varnobee</h1><p>Release 2 is out: a new valley, new sounds, and a new launcher.</p>"
        "</body></html>").encode("utf-8"))


def screenshot(env, window, path):
    left, top, right, bottom = window["rect"]
    subprocess.run(["import", "-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                    "+repage", path], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30, check=False)
    return os.path.exists(path)


NEWS_BACKGROUND = "#112233"  # the news page's background, #123


def news_area_colours(env, shot, window):
    """The colours of the browser area in the window's screenshot: (number of distinct
    colours, share of the page's background colour in percent, area size)."""
    browser = next((c for c in window["controls"] if c["class"] == "AtlAxWin100"), None)
    if browser is None:
        return None
    left, top = window["rect"][:2]
    b_left, b_top, b_right, b_bottom = browser["rect"]
    size = (b_right - b_left, b_bottom - b_top)
    histogram = subprocess.run(["convert", shot, "-crop", f"{size[0]}x{size[1]}+{b_left - left}+{b_top - top}",
                                "+repage", "-format", "%c", "histogram:info:-"], env=env, capture_output=True,
                               text=True, timeout=60).stdout
    counts = {}
    for line in histogram.splitlines():
        count, _, rest = line.strip().partition(":")
        colour = next((t for t in rest.split() if t.startswith("#")), "")
        if count.isdigit() and colour:
            counts[colour[:7].upper()] = counts.get(colour[:7].upper(), 0) + int(count)
    total = sum(counts.values()) or 1
    return len(counts), 100 * counts.get(NEWS_BACKGROUND.upper(), 0) // total, size, max(counts, key=counts.get)


def gecko_installed(prefix):
    """Whether Wine can find its Gecko engine for this prefix (installed in it, or shared)."""
    places = [os.path.join(prefix, "drive_c", "windows", "system32", "gecko"), "/usr/share/wine/gecko",
              "/opt/wine/gecko", os.path.expanduser("~/.cache/wine")]
    return any(os.path.isdir(p) and any(n.startswith(("wine-gecko", "wine_gecko")) or n[:1].isdigit()
                                        for n in os.listdir(p)) for p in places)


def news_area_line(colours, news_hits, prefix):
    """What the news area showed, from the screenshot's pixels, not from the requests."""
    asked = f"the news host answered {len(news_hits)} request(s) for " + \
            (", ".join(sorted({t for t, _, _ in news_hits})) or "nothing")
    if colours is None:
        return f"news area: none in the window (no browser control was created); {asked}"
    distinct, background, size, commonest = colours
    if background >= 50:
        return f"news area: showed the news page ({background}% of its {size[0]}x{size[1]} pixels in the page's " \
               f"background {NEWS_BACKGROUND}); {asked}"
    what = f"stayed blank ({commonest} over the whole {size[0]}x{size[1]} area)" if distinct == 1 else \
        f"did not show the page ({distinct} colours, mostly {commonest}, none of it the page's background)"
    why = "; Wine draws pages with Wine Gecko, which this prefix does not have (see \"Trying a release under " \
          "Wine\" in docs/deployment.md)" if not gecko_installed(prefix) else ""
    return f"news area: {what}, although {asked}{why}"


def requests_of(server):
    """(target, status, bytes) of every request in the server's access log."""
    rows = []
    for line in server.requests():
        parts = line.split('"')
        target = parts[1].split(" ")[1].replace("http://127.0.0.1", "")
        status, size = parts[2].split()[:2]
        rows.append((target, int(status), int(size)))
    return rows


def tree(root):
    return {os.path.relpath(os.path.join(d, n), root) for d, _, files in os.walk(root) for n in files}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(SOURCE, "demo-output"))
    parser.add_argument("--rate", default="2m", help="nginx limit_rate, so that the progress shows")
    args = parser.parse_args()
    output = os.path.abspath(args.output)

    # Read before the namespace hides nothing: sockets of the user's X server are files.
    display = usable_display()
    if os.environ.get("LAUNCHER_ISOLATED") != NAME:
        world.reexec_in_network_namespace(NAME)

    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    bin_dir = os.path.join(world.build_dir(), "bin")
    tool = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
    # scripts/demo.sh made the key for this run and built LauncherDemo.exe with its public half.
    key = os.path.join(os.path.dirname(world.build_dir()), "demo-key", "release.pem")
    launcher = os.path.join(bin_dir, "LauncherDemo.exe")
    if not (os.path.exists(key) and os.path.exists(launcher)):
        sys.exit("demo: no demo key or keyed launcher; run scripts/demo.sh")
    report = []

    with DemoWorld(NAME, display) as w:
        env = w.environment()
        os.environ.update(env)
        print(f"demo: Wine prefix {w.prefix}, display {w.display}"
              f" ({'yours' if display else 'Xvfb, off screen'})")

        build = os.path.join(w.work, "demo-build")
        www = os.path.join(w.work, "www")
        make_demo_build(build, launcher)
        made = subprocess.run([tool, "--sign", key, build, www], capture_output=True, text=True, timeout=120)
        print(made.stdout + made.stderr, end="")
        if made.returncode != 0:
            sys.exit(f"demo: make-version-list failed with exit code {made.returncode}")

        news = os.path.join(w.work, "news")
        news_page(news)
        updates = w.start_nginx(root=www, name="nginx-updates",
                                server_block=guide_config.nginx_server_body(www) +
                                f"\n        limit_rate {args.rate};")
        news_server = w.start_nginx(root=news, listen=("127.0.0.3:80",), name="nginx-news")

        install = os.path.join(w.work, "Varnobee")
        os.makedirs(install)
        shutil.copyfile(launcher, os.path.join(install, "Launcher.exe"))
        launcher_run.set_registry(install)
        print(f"demo: installation {install} holds only the shipped Launcher.exe; starting it")

        shots = {}

        def on_dialog(window):
            if "mid-update" in shots:
                return
            progress = winprobe.control(window, launcher_run.IDC_PROGRESS)
            status = winprobe.control(window, launcher_run.IDC_STATUS)
            # The largest file takes the longest, so the shot shows the status line as read.
            if progress and status and status["text"] == DOWNLOADING + "videos/intro.bik" and \
                    25 <= progress.get("progress_pos", 0) <= 90:
                path = os.path.join(output, "mid-update.png")
                if screenshot(env, window, path):
                    shots["mid-update"] = (path, progress["progress_pos"], status["text"])
                    shots["news"] = news_area_colours(env, path, window)
                    print(f"demo: screenshot at {progress['progress_pos']}%: {path}")

        result = launcher_run.run_update(install, timeout=300, on_dialog=on_dialog, box_pause=1.5)
        try:
            played = result.finished and launcher_run.press_play(install, result)
        finally:
            result.launcher.stop()
        time.sleep(0.5)
        for server in (updates, news_server):
            server.stop()
        fetched = requests_of(updates)
        news_hits = requests_of(news_server)
        same = result.finished and tree(install) - launcher_run_files() == tree(build) and all(
            filecmp.cmp(os.path.join(install, p), os.path.join(build, p), shallow=False) for p in tree(build))
        record = os.path.join(www, "WIN", "version_list.txt.sig")
        kept = os.path.join(install, "version_list.txt.sig")
        record_kept = os.path.exists(kept) and filecmp.cmp(record, kept, shallow=False)
        refusal = tampered_release(w, www, bin_dir)

        report.append("Varnobee launcher demo")
        report.append(f"display: {w.display} ({'the user display' if display else 'Xvfb'})")
        report.append(f"update: {'finished' if result.finished else 'did not finish'}"
                      f" in {result.seconds:.1f} s; error box: {result.error or 'none'};"
                      f" new-launcher boxes answered: {result.new_launcher_boxes}")
        report.append(f"Play pressed, game started: {'yes' if played else 'no'}")
        report.append(f"exit code of the first Launcher.exe process: {result.first_exit_code}")
        report.append(f"installation equals the demo build byte for byte: {'yes' if same else 'no'}")
        report.append("signed release: WIN/version_list.txt.sig, release 1, signed with a throwaway ECDSA "
                      "P-256 key made for this run; the launcher was built with its public half")
        report.append("verified by the launcher (Windows CNG): the record's signature and the list's SHA-256 "
                      "before the list was read, then the SHA-256 of each of the "
                      f"{sum(1 for r in fetched if not r[0].startswith('/WIN//'))} files fetched against its "
                      "signed tag while its bytes arrived, the new launcher before it was started")
        report.append(f"accepted record kept in the installation: {'yes' if record_kept else 'no'}")
        report.append(refusal[0])
        report.append(f"files fetched: {len(fetched)} requests, {sum(r[2] for r in fetched)} bytes"
                      f" (nginx limit_rate {args.rate})")
        for target, status, size in fetched:
            report.append(f"  {status} {size:>10} {target}")
        report.append(news_area_line(shots.get("news"), news_hits, w.prefix) if "mid-update" in shots else
                      f"news area: not looked at (no screenshot); the news host answered {len(news_hits)} request(s)")
        if "mid-update" in shots:
            path, pos, status = shots["mid-update"]
            report.append(f"screenshot mid-update: {path} (progress {pos}%, status {status})")
        else:
            report.append("screenshot mid-update: none taken")
        report.append("status texts seen: " + " | ".join(result.statuses))

    text = "\n".join(report) + "\n"
    with open(os.path.join(output, "report.txt"), "w", encoding="utf-8") as f:
        f.write(text)
    print(text, end="")
    sys.exit(0 if played and same and record_kept and refusal[1] else 1)


def tampered_release(w, www, bin_dir):
    """The same release with one byte of videos/intro.bik changed on the server, offered to a
    fresh installation: the launcher refuses it. Answers the report's line and whether the
    refusal happened as it should (the error box, no intro.bik, nothing listed)."""
    tampered = os.path.join(w.work, "www-tampered")
    shutil.copytree(www, tampered)
    target = os.path.join(tampered, "WIN", "videos", "intro.bik")
    with open(os.path.join(tampered, "WIN", "version_list.txt"), encoding="latin-1") as f:
        tag = [line.split(" ")[1] for line in f.read().splitlines() if line.startswith("videos/intro.bik ")][0]
    # The launcher fetches the file from its digest path, a copy of its own after copytree.
    for path in (target, os.path.join(tampered, "SHA256", tag)):
        with open(path, "r+b") as f:
            f.seek(1000)
            byte = f.read(1)
            f.seek(1000)
            f.write(bytes([byte[0] ^ 0xFF]))
    server = w.start_nginx(root=tampered, name="nginx-tampered")
    install = os.path.join(w.work, "Varnobee-tampered")
    os.makedirs(install)
    shutil.copyfile(os.path.join(bin_dir, "LauncherDemo.exe"), os.path.join(install, "Launcher.exe"))
    launcher_run.set_registry(install)
    try:
        result = launcher_run.run_update(install, timeout=120)
        result.launcher.wait(30)
    finally:
        result.launcher.stop()
        server.stop()
    present = os.path.exists(os.path.join(install, "videos", "intro.bik"))
    refused = result.error is not None and not present
    return (f"tampered copy (one byte of videos/intro.bik changed): "
            f"{'refused' if refused else 'NOT refused'}, error box: {result.error or 'none'}; "
            f"intro.bik installed: {'yes' if present else 'no'}", refused)


def launcher_run_files():
    """What the launcher and the game leave in the installation besides the game's files."""
    return {"version_list.txt", "version_list.txt.sig", "Launcher.exe.tmp", "game-started.txt"}


if __name__ == "__main__":
    main()
