#!/usr/bin/env python3
"""A caching CDN in front of the origin: Varnish with its built-in rules (it keeps an answer
without Cache-Control for 120 s, none marked no-cache) in front of nginx with the guide's
block, and the real launchers under Wine, without a key (Launcher.exe) and with one
(LauncherSigned.exe). Release 2 is published right after release 1, while the cache still
holds release 1's files under their names, and installs through the cache byte for byte: the
list and the files beside it are fetched fresh, and every file from its digest path, an
address release 1 never had. A player's /repair afterwards mends a damaged block of the large
file from the cache.

It also shows the fault the digest paths mend: the cache hands out release 1's bytes for a
file's name after release 2 is in place.

Each run prints what the launchers fetched through the cache and what the cache fetched from
nginx, for the guide's figures."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, HERE)
import guide_config  # noqa: E402
import launcher_run  # noqa: E402
import varnish  # noqa: E402
import world  # noqa: E402
from test_publish import noise, tree, write  # noqa: E402
import socket  # noqa: E402
import winprobe  # noqa: E402

WORK = os.environ["LAUNCHER_TEST_WORK"]
BIN = os.path.join(world.build_dir(), "bin")
TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
KEY = os.path.join(world.build_dir(), "test-keys", "release.pem")
BLOCK = 64 * 1024
BIG = 6 * 1024 * 1024


def launcher_request_body(target):
    """The body of the answer to the launcher's request for `target` through the cache."""
    request = (f"GET http://127.0.0.1{target} HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               "Pragma: no-cache\r\nUser-Agent: QuelmoUpdater\r\n\r\n")
    with socket.create_connection(("127.0.0.1", 80), timeout=world.patient(10)) as s:
        s.sendall(request.encode("ascii"))
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    return answer.split(b"\r\n\r\n", 1)[1]


def build(root, release):
    """Release 1, or release 2 with the small file and one block of the large file changed."""
    write(os.path.join(root, "Varnobee.exe"), noise(3_000, 1))
    write(os.path.join(root, "data", "same.txt"), noise(2_000, 2))
    write(os.path.join(root, "data", "a.pak"), noise(5_000, 3 if release == 1 else 30))
    big = bytearray(noise(BIG, 4))
    if release == 2:
        big[40 * BLOCK:41 * BLOCK] = noise(BLOCK, 40)
    write(os.path.join(root, "data", "big.pak"), bytes(big))


class CacheInFront(unittest.TestCase):
    def setUp(self):
        self.servers = []

    def tearDown(self):
        for server in reversed(self.servers):
            server.stop()

    def publish(self, build_dir, out, previous=None):
        args = [TOOL, "--sign", KEY] + (["--previous", previous] if previous else []) + [build_dir, out]
        done = subprocess.run(args, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def switch(self, www, release):
        """The guide's switch: a link to the release's tree, moved over the web root in one step."""
        link = www + ".new"
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(release, link)
        os.replace(link, www)

    def installation(self, name, program):
        install = os.path.join(WORK, name)
        os.makedirs(install)
        shutil.copyfile(os.path.join(BIN, program), os.path.join(install, "Launcher.exe"))
        return install

    def update(self, install, arguments=""):
        launcher_run.set_registry(install)
        result = launcher_run.run_update(install, timeout=240, arguments=arguments)
        try:
            self.assertIsNone(result.error, "the launcher showed an error box")
            self.assertTrue(result.finished, f"the update did not end: {result.statuses}")
            winprobe.close(launcher_run.TITLE, msgbox=False)
            self.assertEqual(result.launcher.wait(world.patient(30)), 0)
        finally:
            result.launcher.stop()

    def assert_installed(self, install, build_dir, what):
        for path in tree(build_dir):
            with open(os.path.join(install, path), "rb") as a, open(os.path.join(build_dir, path), "rb") as b:
                self.assertTrue(a.read() == b.read(), f"{what}: {path} differs from the build")

    def test_release_2_right_after_release_1(self):
        build1, build2 = os.path.join(WORK, "build-1"), os.path.join(WORK, "build-2")
        out1, out2 = os.path.join(WORK, "release-1"), os.path.join(WORK, "release-2")
        build(build1, 1)
        build(build2, 2)
        self.publish(build1, out1)
        self.publish(build2, out2, previous=out1)
        www = os.path.join(WORK, "www")
        self.switch(www, out1)

        origin = world.Nginx(WORK, root=www, listen=("127.0.0.1:8080",), name="nginx-origin",
                             server_block=guide_config.nginx_server_body(www))
        self.servers.append(origin)
        cache = varnish.Varnish(WORK, backend="127.0.0.1:8080", name="varnish")
        self.servers.append(cache)

        installs = {"without a key": self.installation("install-unkeyed", "Launcher.exe"),
                    "keyed": self.installation("install-keyed", "LauncherSigned.exe")}
        for what, install in installs.items():
            self.update(install)
            self.assert_installed(install, build1, f"{what}, release 1")
        # An older launcher asks for the files by name; the cache keeps them.
        old_bytes = launcher_request_body("/WIN/data/a.pak")
        full = cache.answers()

        self.switch(www, out2)
        with open(os.path.join(build2, "data", "a.pak"), "rb") as f:
            self.assertNotEqual(old_bytes, f.read())
        self.assertEqual(launcher_request_body("/WIN/data/a.pak"), old_bytes,
                         "the cache still hands out release 1's file under its name")
        for what, install in installs.items():
            self.update(install)
            self.assert_installed(install, build2, f"{what}, release 2 through the cache")
        patch = cache.answers()[len(full) + 1:]

        with open(os.path.join(installs["keyed"], "data", "big.pak"), "r+b") as f:
            f.seek(10 * BLOCK + 3)
            f.write(b"\xff\x00\xff")
        self.update(installs["keyed"], "/repair")
        self.assert_installed(installs["keyed"], build2, "keyed, after /repair")
        repair = cache.answers()[len(full) + 1 + len(patch):]

        for phase, answers in (("release 1", full), ("release 2", patch), ("/repair", repair)):
            print(f"varnish, {phase}: {len(answers)} answers, {sum(a[1] for a in answers)} bytes; "
                  + ", ".join(f"{s} {b} {t} {h}" for s, b, t, h in answers), flush=True)
        # Release 2: the list and its files fresh, the rest from addresses release 1 never had.
        for status, size, target, handling in patch:
            self.assertFalse(target.startswith("/WIN/data/"), f"a file fetched by name: {target}")
            if "version_list.txt" in target:
                self.assertNotEqual(handling, "hit", f"{target} came from the cache")
        origin.stop()
        print("nginx behind the cache answered: " + ", ".join(origin.requests()), flush=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
