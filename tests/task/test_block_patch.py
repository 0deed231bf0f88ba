#!/usr/bin/env python3
"""A large file whose tag changed is patched by blocks from its installed old copy.

Each scenario installs an old copy of big.pak (a few MiB, 64 KiB blocks), publishes the new
one with the real make-version-list (which serves its block map under /BLOCKMAP/), runs the
real launcher against nginx and checks that big.pak ends byte for byte equal to the served
file, that the part and its record are gone, and from nginx's log that the file's bytes came
in ranges (206) that add up to no more than the scenario allows:
  - an in-place change, an insertion at the front, a truncation, a growth;
  - an old copy that is itself damaged: its damaged blocks are fetched as well;
  - a server that answers the range request with 200 (the scripted server ignores Range):
    the whole file comes in a second request;
  - six changes far apart: the map and the six ranges share at most four connections, kept
    open from one request to the next (nginx logs each request's connection);
  - a kill in the middle of a patch (nginx sends the ranges slowly): the part and the patch's
    record stay, and the next run against a fast nginx continues them, fetching less than the
    first run had left to fetch;
  - a range answered with other bytes, correctly framed (the scripted server): the patched
    file fails the map's check and the whole file comes, so the installed file is the listed
    one;
  - every range answered 206 without a length field, though the server offers to keep the
    connection, and stray bytes after each: only a length field frames an answer for the
    next one, so every range goes on a connection of its own and the file is right;
  - another download failing while a patch fetches its range (slowly): the patch stops
    within a second of the failure (nginx logs the range's end), the error box shows, the old
    copy is intact and the patch's part and record stay for the next run to continue.
"""

import re

import os
import subprocess
import time

from task_world import (DOWNLOAD_ERROR, ERROR_CAPTION, VERSION_LIST_PATH, WAIT, WORK, Installation, check,
                        close_dialog, end_launchers, equal, error_box, http_script, launcher_bytes, noise,
                        run_scenarios, start_launcher, wait_end, winprobe, world)
import served_names  # noqa: E402

TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
BLOCK = 64 * 1024
SIZE = 4 * 1024 * 1024 + 300 * 1024 + 17


BASE = noise(SIZE, 1)


def flipped(data, at, count=1):
    return data[:at] + bytes(b ^ 0xFF for b in data[at:at + count]) + data[at + count:]


def publish(name, data):
    """A web root made by the real tool from a build holding big.pak."""
    build = os.path.join(WORK, f"build-{name}")
    os.makedirs(build, exist_ok=True)
    with open(os.path.join(build, "big.pak"), "wb") as f:
        f.write(data)
    out = os.path.join(WORK, f"www-{name}")
    result = subprocess.run([TOOL, build, out], capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"make-version-list: {result.stderr}")
    with open(os.path.join(out, "WIN", "version_list.txt"), "rb") as f:
        listed = f.read().decode().split()
    return out, listed[1]


def install_old(old):
    install = Installation()
    install.write("Launcher.exe", launcher_bytes())
    install.write("big.pak", old)
    install.write_list([("big.pak", "0123456789abcdef0123456789abcdef", len(old))])
    return install


def big_answers(nginx, root):
    """(status, body bytes) of every answer for big.pak (fetched from its digest path), in order."""
    return [tuple(int(v) for v in line.split('"')[2].split()[:2])
            for line in served_names.lines_naming(nginx.requests(), root, "/WIN/big.pak")]


def run_update(install, root, name, server_block=None, log_format=None):
    nginx = world.Nginx(WORK, root=root, name=f"nginx-{name}", server_block=server_block,
                        log_format=log_format)
    try:
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        equal(close_dialog(started), 0, "exit code")
        return big_answers(nginx, root)
    finally:
        nginx.stop()


def check_patched(install, new, tag):
    equal(install.read("big.pak"), new, "big.pak")
    check(not install.exists("big.pak.part"), "the part is gone")
    check(not install.exists("big.pak.ptag"), "the record is gone")
    equal(install.local_list(), [("big.pak", tag, len(new))], "local list")


def patched(name, old, new, most_fetched):
    def scenario():
        install = install_old(old)
        root, tag = publish(name, new)
        answers = run_update(install, root, name)
        # A truncation finds every block, the short last one included: nothing is fetched.
        check(all(status == 206 for status, _ in answers), f"only ranges: {answers}")
        fetched = sum(size for _, size in answers)
        check(fetched <= most_fetched, f"fetched {fetched} bytes, at most {most_fetched} expected")
        check_patched(install, new, tag)
    return scenario


def without_ranges():
    new = flipped(BASE, 2 * 1024 * 1024)
    install = install_old(BASE)
    root, tag = publish("no-ranges", new)
    with open(os.path.join(root, "BLOCKMAP", "big.pak"), "rb") as f:
        block_map = f.read()
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(f"big.pak {tag} {len(new)}\n".encode()))
        server.route("/BLOCKMAP/big.pak", http_script.Reply(block_map))
        server.route("/WIN/big.pak", http_script.Reply(new))
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        equal(close_dialog(started), 0, "exit code")
        asked = [text for path, text in server.requests if path == "/WIN/big.pak"]
    equal(len(asked), 2, "requests for big.pak: the range answered whole, then the whole file")
    check("\r\nRange: bytes=" in asked[0], f"the first asks for a range: {asked[0]!r}")
    check("Range:" not in asked[1], f"the second asks for the whole file: {asked[1]!r}")
    check_patched(install, new, tag)


def ranged(data, answer):
    """A route for big.pak: a request without Range gets the whole file; a range request
    `bytes=A-B` gets answer(number of the range request, A, B), a Reply."""
    asked = []

    def reply(request):
        found = re.search(r"\r\nRange: bytes=(\d+)-(\d+)\r\n", request)
        if not found:
            return http_script.Reply(data)
        asked.append(found.groups())
        return answer(len(asked), int(found.group(1)), int(found.group(2)))
    return reply


def partial(data, begin, end, body=None, **options):
    body = data[begin:end + 1] if body is None else body
    return http_script.Reply(body, status="206 Partial Content",
                             headers=[f"Content-Range: bytes {begin}-{end}/{len(data)}"] + options.pop("headers", []),
                             **options)


def serve_patch(server, root, tag, new, route):
    with open(os.path.join(root, "BLOCKMAP", "big.pak"), "rb") as f:
        block_map = f.read()
    server.route(VERSION_LIST_PATH, http_script.Reply(f"big.pak {tag} {len(new)}\n".encode()))
    server.route("/BLOCKMAP/big.pak", http_script.Reply(block_map))
    server.route("/WIN/big.pak", route)


def range_of_other_bytes():
    new = flipped(flipped(BASE, 1024 * 1024), 3 * 1024 * 1024)
    install = install_old(BASE)
    root, tag = publish("other-bytes", new)
    # The first range comes with its length and framing right and its bytes inverted.
    answer = ranged(new, lambda number, begin, end: partial(
        new, begin, end, body=bytes(b ^ 0xFF for b in new[begin:end + 1]) if number == 1 else None))
    with http_script.ScriptedServer() as server:
        serve_patch(server, root, tag, new, answer)
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        equal(close_dialog(started), 0, "exit code")
        asked = [text for path, text in server.requests if path == "/WIN/big.pak"]
    check(len(asked) >= 2 and all("\r\nRange: bytes=" in text for text in asked[:-1]),
          f"the ranges first: {asked}")
    check("Range:" not in asked[-1], f"then the whole file: {asked[-1]!r}")
    check_patched(install, new, tag)


def ranges_without_length():
    new = BASE
    for k in range(6):
        new = flipped(new, 100 * 1024 + k * 700 * 1024)
    install = install_old(BASE)
    root, tag = publish("no-length", new)
    answer = ranged(new, lambda number, begin, end: partial(
        new, begin, end, length=None, headers=["Connection: keep-alive"],
        trailing=b"HTTP/1.0 206 Partial Content\r\n\r\nstray"))
    with http_script.ScriptedServer(keep_alive=True) as server:
        serve_patch(server, root, tag, new, answer)
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        equal(close_dialog(started), 0, "exit code")
        with server.lock:
            requests = [(path, text, number) for (path, text), number
                        in zip(server.requests, server.connection_of_request)]
    ranges = [(text, number) for path, text, number in requests if path == "/WIN/big.pak"]
    equal(len(ranges), 6, f"one range for each change, none of them again: {[n for _, n in ranges]}")
    check(all("\r\nRange: bytes=" in text for text, _ in ranges), "ranges only")
    # A connection that carried an unframed answer carries nothing after it.
    for _, number in ranges:
        on_it = [path for path, _, n in requests if n == number]
        check(on_it.count("/WIN/big.pak") == 1 and on_it[-1] == "/WIN/big.pak",
              f"connection {number} carried a request after its range: {on_it}")
    check_patched(install, new, tag)


def kept_connections():
    new = BASE
    for k in range(6):
        new = flipped(new, 100 * 1024 + k * 700 * 1024)
    install = install_old(BASE)
    root, tag = publish("kept", new)
    nginx = world.Nginx(WORK, root=root, name="nginx-kept", log_format='"$request" $status $body_bytes_sent $connection')
    try:
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        equal(close_dialog(started), 0, "exit code")
        patch_requests = [line.split('"')[2].split()
                          for line in served_names.lines_naming(nginx.requests(), root, "big.pak")]
    finally:
        nginx.stop()
    check_patched(install, new, tag)
    ranges = [fields for fields in patch_requests if fields[0] == "206"]
    equal(len(ranges), 6, f"one range for each change: {patch_requests}")
    equal(len(patch_requests), 7, f"the map and the ranges: {patch_requests}")
    connections = {fields[2] for fields in patch_requests}
    check(len(connections) <= 4, f"the map and the ranges on at most four connections: {patch_requests}")


def killed_then_continued():
    # One region of 1 MiB changed: the first run's single range trickles at 64 KiB/s.
    new = BASE[:1024 * 1024] + noise(1024 * 1024, 7) + BASE[2 * 1024 * 1024:]
    install = install_old(BASE)
    root, tag = publish("killed", new)
    slow = f"""
        root {root};
        location /SHA256/{tag} {{ limit_rate 64k; }}
        location / {{ }}"""
    nginx = world.Nginx(WORK, root=root, name="nginx-slow", server_block=slow)
    try:
        start_launcher(install.path("Launcher.exe"), install.dir)
        deadline = time.monotonic() + WAIT
        while not install.exists("big.pak.ptag") and time.monotonic() < deadline:
            time.sleep(0.1)
        check(install.exists("big.pak.ptag"), "the patch's record is written")
        time.sleep(4)
        end_launchers()
    finally:
        nginx.stop()
    check(install.exists("big.pak.part"), "the part stays after the kill")
    check(install.read("big.pak.ptag").startswith(f"patch {tag} {len(new)} ".encode()), "the patch's record")
    equal(install.read("big.pak"), BASE, "the old copy is intact until replaced")
    answers = run_update(install, root, "fast")
    check(answers and all(status == 206 for status, _ in answers), f"only ranges: {answers}")
    fetched = sum(size for _, size in answers)
    check(fetched < 1024 * 1024, f"the second run fetched {fetched} bytes, less than the 1 MiB left")
    check_patched(install, new, tag)


def stopped_by_another_failure():
    # One region of 1 MiB changed: its range trickles at 64 KiB/s, some 16 s, unless stopped.
    new = BASE[:1024 * 1024] + noise(1024 * 1024, 9) + BASE[2 * 1024 * 1024:]
    other = noise(20000, 11)
    install = install_old(BASE)
    root, tag = publish("stopped", new)
    # other.pak comes from a scripted server behind nginx, which holds it part-way until the
    # test lets it fail.
    with open(os.path.join(root, "WIN", "version_list.txt"), "ab") as f:
        f.write(f"other.pak v1 {len(other)}\n".encode())
    block = f"""
        root {root};
        location /SHA256/{tag} {{ limit_rate 64k; }}
        location = /WIN/other.pak {{ proxy_pass http://127.0.0.2:80; proxy_buffering off; }}
        location / {{ }}"""
    with http_script.ScriptedServer(host="127.0.0.2") as script:
        script.route("/WIN/other.pak", http_script.Reply(other, pauses=[4000], end=(8000, http_script.RESET)))
        nginx = world.Nginx(WORK, root=root, name="nginx-stopped", server_block=block,
                            log_format='$msec "$request" $status $body_bytes_sent')
        try:
            started = start_launcher(install.path("Launcher.exe"), install.dir)
            script.wait_paused("/WIN/other.pak", 4000, timeout=WAIT)
            deadline = time.monotonic() + WAIT
            while not install.exists("big.pak.ptag") and time.monotonic() < deadline:
                time.sleep(0.1)
            check(install.exists("big.pak.ptag"), "the patch's record is written")
            # The scan of the old copy takes milliseconds; then the range trickles.
            time.sleep(1)
            failed_at = time.time()
            script.resume("/WIN/other.pak")
            box = error_box()
            check(box["text"].startswith(DOWNLOAD_ERROR.split("%i")[0]), f"a download error: {box['text']!r}")
            deadline = time.monotonic() + world.patient(1.0)
            ranges = []
            while not ranges and time.monotonic() < deadline:
                ranges = [line.split() for line in nginx.requests() if f"/SHA256/{tag}" in line]
                time.sleep(0.05)
            check(ranges, "the patch's range ends within a second of the other download's failure")
            ended_at = float(ranges[0][0])
            print(f"the range ended {ended_at - failed_at:.2f} s after the failure")
            check(ranges[0][4] == "206" and int(ranges[0][5]) < 1024 * 1024,
                  f"the range was cut short: {ranges[0]}")
            check(ended_at - failed_at < world.patient(1.0),
                  f"the range ended {ended_at - failed_at:.2f} s after the failure")
            check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
            equal(started.wait(WAIT), 0, "exit code")
        finally:
            nginx.stop()
    equal(install.read("big.pak"), BASE, "the old copy is intact")
    check(not install.exists("other.pak"), "the failed download is not in place")
    check(install.exists("big.pak.part"), "the patch's part stays for a resume")
    check(install.read("big.pak.ptag").startswith(f"patch {tag} {len(new)} ".encode()), "the patch's record")


if __name__ == "__main__":
    damaged = flipped(flipped(BASE, 100), 3 * 1024 * 1024 + 5)
    run_scenarios([
        ("a change in place", patched("in-place", BASE, flipped(BASE, 1024 * 1024 + 3), BLOCK)),
        ("an insertion at the front", patched("insertion", BASE, noise(5000, 3) + BASE, 5000 + BLOCK)),
        ("a truncation", patched("truncation", BASE, BASE[:SIZE - 200 * 1024 - 5], BLOCK)),
        ("a growth", patched("growth", BASE, BASE + noise(100 * 1024, 4), 100 * 1024 + BLOCK)),
        ("a damaged old copy", patched("damaged", damaged, flipped(BASE, 2 * 1024 * 1024), 3 * BLOCK)),
        ("a server without ranges", without_ranges),
        ("ranges over kept connections", kept_connections),
        ("a kill in the middle, then a resume", killed_then_continued),
        ("a range of other bytes, correctly framed", range_of_other_bytes),
        ("ranges without a length field, stray bytes after them", ranges_without_length),
        ("another download's failure stops a patch", stopped_by_another_failure),
    ])
