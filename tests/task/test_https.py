#!/usr/bin/env python3
"""The launcher over HTTPS (LauncherHttps.exe, LAUNCHER_UPDATE_HOST
"https://updates.test:8443/games/varnobee"), against nginx with the deployment guide's TLS
lines and certificates of a test authority that the run trusts (tests/harness/tls_world.py
binds its bundle, and hosts_file a hosts file naming updates.test, inside the run's mount
namespace):

  - update: a fresh installation from a release made by make-version-list; every request names
    the path alone with the Host field "updates.test:8443", over TLS 1.2 or newer, and most go
    on connections kept from an earlier request;
  - patch: a large file whose tag changed is patched by ranges from its old copy;
  - repair: /repair fetches again a file damaged on disk;
  - refused: a certificate for another name, an expired one, one from an authority the system
    does not trust, and a server that speaks TLS 1.0 alone each end with the box saying the
    connection is not trusted, with nothing installed and no request ever read by the server;
  - next_host: LauncherHttpsThenHttp.exe, an HTTPS CDN whose certificate is refused and then a
    plain HTTP origin: the update comes from the origin, never over HTTP from the CDN.
"""

import os
import shutil
import subprocess
import sys

from task_world import (ERROR_CAPTION, UNTRUSTED, WORK, Installation, check, close_dialog, equal, error_box,
                        launcher_bytes, noise, run_scenarios, start_launcher, wait_end, world)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness"))
import served_names  # noqa: E402
import hosts_file  # noqa: E402
import tls_world  # noqa: E402
import winprobe  # noqa: E402

TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
PATH = "/games/varnobee"
HOST_FIELD = "updates.test:8443"
BLOCK = 64 * 1024
LOG = '$ssl_protocol $connection $status $body_bytes_sent "$request" "$http_host"'


# Above the size the tool makes a block map for (net/block_map.h, BLOCK_MAP_MIN_FILE_SIZE).
BIG = noise(4 * 1024 * 1024 + 300 * 1024 + 4321, 7)
FILES = {"data/a.pak": bytes(range(256)) * 40, "notes/c.txt": b"over tls\n" * 300, "data/big.pak": BIG}

AUTHORITY = tls_world.TestAuthority(os.path.join(WORK, "authority"), "Varnobee test authority")
STRANGER = tls_world.TestAuthority(os.path.join(WORK, "stranger"), "Nobody's authority")
tls_world.trust_in_this_run(WORK, [AUTHORITY])
hosts_file.BoundHosts(WORK, {"updates.test": "127.0.0.1"}).__enter__()  # for the whole run
GOOD = AUTHORITY.issue("updates.test")


def publish(name, files):
    """The release under a web root at /games/varnobee/, made by the real tool."""
    build = os.path.join(WORK, f"build-{name}")
    shutil.rmtree(build, ignore_errors=True)
    for file_name, data in files.items():
        path = os.path.join(build, *file_name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    root = os.path.join(WORK, f"www-{name}")
    out = os.path.join(root, *PATH.strip("/").split("/"))
    result = subprocess.run([TOOL, build, out], capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"make-version-list: {result.stderr}")
    with open(os.path.join(out, "WIN", "version_list.txt"), "rb") as f:
        listed = [(n, v, int(s)) for n, v, s in (line.split(" ") for line in f.read().decode().splitlines())]
    return root, listed


def https_nginx(name, root, cert=GOOD, protocols=None, ciphers=None):
    """nginx with TLS on 127.0.0.1:8443 alone (its plain server block listens on a port nobody
    asks)."""
    block = tls_world.https_server("127.0.0.1:8443", *cert, root, protocols=protocols, ciphers=ciphers)
    server = world.Nginx(WORK, root=root, listen=("127.0.0.1:8099",), name=f"nginx-{name}", log_format=LOG,
                         http_extra=block)
    check(world.wait_for_port("127.0.0.1", 8443), "nginx listens on 8443")
    return server


def logged(nginx):
    """(protocol, connection, status, bytes, request line, Host field) of every request."""
    entries = []
    for line in nginx.requests():
        head, request, _, host, _ = line.split('"')
        protocol, connection, status, size = head.split()
        entries.append((protocol, connection, int(status), int(size), request, host))
    return entries


def named(request, root):
    """The request line with a digest path (the tool serves every file and map under SHA256/
    as well, and the launcher fetches them there) read as the listed name it serves."""
    method, target, version = request.split(" ")
    names = served_names.digest_names(os.path.join(root, *PATH.strip("/").split("/")))
    inside = target[len(PATH):] if target.startswith(PATH) else target
    return " ".join((method, PATH + names[inside] if inside in names else target, version))


def run_launcher(install, arguments=""):
    started = start_launcher(install.path("Launcher.exe"), install.dir, arguments)
    wait_end()
    equal(close_dialog(started), 0, "exit code")


def update():
    root, listed = publish("update", FILES)
    install = Installation("update")
    install.write("Launcher.exe", launcher_bytes())
    nginx = https_nginx("update", root)
    try:
        run_launcher(install)
        entries = logged(nginx)
    finally:
        nginx.stop()
    for name, data in FILES.items():
        equal(install.read(name), data, f"bytes of {name}")
    equal(sorted(install.local_list()), sorted(listed), "the local list")
    lines = {named(request, root) for _, _, _, _, request, _ in entries}
    check(f"GET {PATH}/WIN//version_list.txt HTTP/1.0" in lines, f"the list asked below the path: {lines}")
    for name in ("data/a.pak", "notes/c.txt", "data/big.pak"):
        check(f"GET {PATH}/WIN/{name} HTTP/1.0" in lines, f"{name} asked below the path: {lines}")
    for protocol, _, status, _, request, host in entries:
        check(protocol in ("TLSv1.2", "TLSv1.3"), f"{request} over {protocol}")
        equal(host, HOST_FIELD, f"the Host field of {request}")
    connections = {connection for _, connection, _, _, _, _ in entries}
    check(len(connections) < len(entries), f"kept connections: {len(entries)} requests on {len(connections)}")
    print(f"    {len(entries)} requests on {len(connections)} connections, {entries[0][0]}")
    return root, listed


def patch():
    old_root, old_listed = publish("patch-old", FILES)
    new_big = BIG[:BLOCK * 20] + bytes(b ^ 0x5A for b in BIG[BLOCK * 20:BLOCK * 20 + 100]) + BIG[BLOCK * 20 + 100:]
    new_root, new_listed = publish("patch-new", dict(FILES, **{"data/big.pak": new_big}))
    install = Installation("patch")
    install.write("Launcher.exe", launcher_bytes())
    for name, data in FILES.items():
        install.write(name, data)
    install.write_list(old_listed)
    nginx = https_nginx("patch", new_root)
    try:
        run_launcher(install)
        entries = logged(nginx)
    finally:
        nginx.stop()
    equal(install.read("data/big.pak"), new_big, "the patched big.pak")
    equal(sorted(install.local_list()), sorted(new_listed), "the local list")
    big = [(status, size) for _, _, status, size, request, _ in entries
           if f"{PATH}/WIN/data/big.pak" in named(request, new_root)]
    check(big and all(status == 206 for status, _ in big), f"big.pak came in ranges: {big}")
    check(sum(size for _, size in big) <= 4 * BLOCK, f"a block or two fetched, not the file: {big}")
    check(any(f"{PATH}/BLOCKMAP/data/big.pak" in named(request, new_root) for *_, request, _ in entries),
          "the map asked below the path")


def repair():
    root, listed = publish("repair", FILES)
    install = Installation("repair")
    install.write("Launcher.exe", launcher_bytes())
    for name, data in FILES.items():
        install.write(name, data)
    install.write_list(listed)
    damaged = bytearray(FILES["notes/c.txt"])
    damaged[10] ^= 0xFF
    install.write("notes/c.txt", bytes(damaged))
    nginx = https_nginx("repair", root)
    try:
        run_launcher(install, "/repair")
        entries = logged(nginx)
    finally:
        nginx.stop()
    equal(install.read("notes/c.txt"), FILES["notes/c.txt"], "the repaired file")
    fetched = [request for _, _, status, _, request, _ in entries
               if status == 200 and "/WIN/notes/c.txt" in named(request, root)]
    equal(len(fetched), 1, "the damaged file fetched once")


REFUSALS = {
    "another_name": lambda: {"cert": AUTHORITY.issue("other.test")},
    "expired": lambda: {"cert": AUTHORITY.issue("expired-updates", ["updates.test"], expired=True)},
    "unknown_authority": lambda: {"cert": STRANGER.issue("updates.test")},
    "tls_1_0_only": lambda: {"protocols": "TLSv1", "ciphers": "DEFAULT:@SECLEVEL=0"},
}


def refused(case):
    def scenario():
        root, _ = publish(f"refused-{case}", {"data/a.pak": FILES["data/a.pak"]})
        install = Installation(f"refused-{case}")
        install.write("Launcher.exe", launcher_bytes())
        nginx = https_nginx(f"refused-{case}", root, **REFUSALS[case]())
        try:
            started = start_launcher(install.path("Launcher.exe"), install.dir)
            box = error_box()
            equal(box["text"], UNTRUSTED, "the box's text")
            winprobe.click(ERROR_CAPTION, box["buttons"][0]["id"], msgbox=True)
            equal(started.wait(60), 0, "exit code")
            entries = logged(nginx)
        finally:
            nginx.stop()
        equal(entries, [], "requests the server read")
        check(not install.exists("data/a.pak"), "nothing installed")
    return scenario


def next_host():
    root, listed = publish("next-host", FILES)
    install = Installation("next-host")
    install.write("Launcher.exe", launcher_bytes(source=os.path.join(world.build_dir(), "bin", "LauncherHttpsThenHttp.exe")))
    cdn = https_nginx("next-host-cdn", root, cert=STRANGER.issue("updates.test"))
    origin = world.Nginx(WORK, root=root, listen=("127.0.0.1:8080",), name="nginx-origin", log_format=LOG)
    try:
        run_launcher(install)
        from_cdn, from_origin = logged(cdn), logged(origin)
    finally:
        cdn.stop()
        origin.stop()
    for name, data in FILES.items():
        equal(install.read(name), data, f"bytes of {name}")
    equal(from_cdn, [], "requests the refused CDN read")
    check(any(f"http://127.0.0.1:8080{PATH}/WIN//version_list.txt" in request for *_, request, _ in from_origin),
          "the origin served the list")


if __name__ == "__main__":
    chosen = os.environ.get("HTTPS_CASES", "update patch repair refused next_host").split()
    scenarios = []
    for name in chosen:
        if name == "refused":
            scenarios += [(f"refused_{case}", refused(case)) for case in REFUSALS]
        else:
            scenarios.append((name, globals()[name]))
    run_scenarios(scenarios)
