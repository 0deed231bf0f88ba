"""Publishing end to end: make-version-list's output, served by a real static server with the
deployment guide's configuration, brings an empty installation to exactly the build folder's
content through the real Launcher.exe under Wine, a new launcher included; a second release
made with --previous fetches only the files that changed. The guide's configuration tells
caches to fetch the list and its release record anew each time, and leaves the files alone.

PUBLISH_SERVER selects the server: nginx or lighttpd."""

import filecmp
import os
import random
import shutil
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, HERE)
import guide_config  # noqa: E402
import launcher_run  # noqa: E402
import lighttpd  # noqa: E402
import world  # noqa: E402

SERVER = os.environ.get("PUBLISH_SERVER", "nginx")
WORK = os.environ["LAUNCHER_TEST_WORK"]
BIN = os.path.join(world.build_dir(), "bin")
TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
# Files the launcher itself leaves in the installation besides the game's.
LAUNCHER_FILES = {"version_list.txt", "Launcher.exe.tmp", "game-started.txt"}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def make_release_1(build):
    """A small game: nested folders, a space, "!", accented letters, a small file and one
    large enough to arrive in many pieces, the stand-in game, and a new launcher (the built
    one with bytes appended, which Windows ignores, so that its tag differs)."""
    with open(os.path.join(BIN, "Launcher.exe"), "rb") as f:
        write(os.path.join(build, "Launcher.exe"), f.read() + b"\0release-1 launcher")
    shutil.copyfile(os.path.join(BIN, "Varnobee.exe"), os.path.join(build, "Varnobee.exe"))
    write(os.path.join(build, "data", "maps", "level 1.map"), noise(40_000, 1))
    write(os.path.join(build, "data", "maps", "level 2.map"), noise(30_000, 2))
    write(os.path.join(build, "data", "sonidos", "se\u00f1al.ogg"), noise(300_000, 3))
    write(os.path.join(build, "data", "Canci\u00f3n de la ma\u00f1ana!.txt"), noise(5_000, 4))
    write(os.path.join(build, "\u00e1\u00e9\u00ed", "texturas", "piedra.dds"), noise(20_000, 5))
    write(os.path.join(build, "readme.txt"), b"Varnobee demo build\r\n" * 20)


def launcher_request(target, host="127.0.0.1"):
    """The launcher's request for `target`, byte for byte; answers the status code and the
    header fields (names in small letters)."""
    request = (f"GET http://{host}{target} HTTP/1.0\r\nHost: {host}\r\nConnection: close\r\n"
               "Pragma: no-cache\r\nUser-Agent: QuelmoUpdater\r\n\r\n")
    with socket.create_connection((host, 80), timeout=world.patient(10)) as s:
        s.sendall(request.encode("ascii"))
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    lines = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0].split(" ")[1], headers


def served_as(requests, out):
    """The request targets, each digest path read as the listed name it serves (from the list
    of the tree `out`); the file of digest paths, fetched beside the list in either order, is
    left out."""
    names = {}
    with open(os.path.join(out, "WIN", "version_list.txt")) as f:
        for line in f.read().splitlines():
            name, tag, _ = line.split(" ")
            names["/SHA256/" + tag] = "/WIN/" + name
    return [names.get(t, t) for t in requests if not t.endswith("/version_list.txt.paths")]


def tree(root):
    """Every file below root, by its path relative to root."""
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


class Publish(unittest.TestCase):
    def setUp(self):
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.stop()

    def make_tree(self, build, out, previous=None, sign=None):
        args = [TOOL] + (["--previous", previous] if previous else []) + (["--sign", sign] if sign else [])
        args += [build, out]
        done = subprocess.run(args, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def serve(self, root, name):
        if SERVER == "nginx":
            server = world.Nginx(WORK, root=root, server_block=guide_config.nginx_server_body(root), name=name)
        else:
            server = lighttpd.Lighttpd(WORK, root=os.path.join(WORK, "empty-root"),
                                       extra_config=guide_config.lighttpd_config(root), name=name)
        self.servers.append(server)
        return server

    def fetched(self, server):
        """The request targets of the server's log, in order ("/WIN/..." form). Stops the
        server first: lighttpd writes its log out only then."""
        server.stop()
        paths = []
        for line in server.requests():
            target = line.split('"')[1].split(" ")[1]
            paths.append(target.replace("http://127.0.0.1", ""))
        return paths

    def assert_installation_is(self, install, build, extra):
        self.assertEqual(tree(install) - LAUNCHER_FILES, tree(build))
        self.assertTrue(extra <= tree(install), tree(install))
        for path in tree(build):
            self.assertTrue(filecmp.cmp(os.path.join(install, path), os.path.join(build, path), shallow=False),
                            path + " differs from the build")

    def update(self, install):
        result = launcher_run.run_update(install, timeout=240)
        try:
            self.assertIsNone(result.error, "the launcher showed an error box")
            self.assertTrue(result.finished, f"the update did not end: {result.statuses}")
            self.assertTrue(launcher_run.press_play(install, result), "Play did not start the game")
        finally:
            result.launcher.stop()
        self.assertEqual(result.first_exit_code, 0)
        return result

    def test_caching(self):
        """Cache-Control of each answer to the launcher's exact request."""
        build, out = os.path.join(WORK, "build-cache"), os.path.join(WORK, "release-cache")
        os.makedirs(os.path.join(WORK, "empty-root"), exist_ok=True)
        write(os.path.join(build, "Varnobee.exe"), noise(3_000, 7))
        write(os.path.join(build, "data", "a.pak"), noise(2_000, 8))
        self.make_tree(build, out, sign=os.path.join(world.build_dir(), "test-keys", "release.pem"))
        self.serve(out, f"{SERVER}-cache")
        self.assertTrue(world.wait_for_port("127.0.0.1", 80), "the server did not start")
        with open(os.path.join(out, "WIN", "version_list.txt")) as f:
            a_tag = [line.split(" ")[1] for line in f.read().splitlines() if line.startswith("data/a.pak ")][0]
        cases = [  # (request target, Cache-Control expected)
            ("/WIN//version_list.txt", "no-cache"),
            ("/WIN//version_list.txt.sig", "no-cache"),
            ("/WIN//version_list.txt.paths", "no-cache"),
            ("/WIN/Varnobee.exe", None),
            ("/WIN/data/a.pak", None),
            ("/SHA256/" + a_tag, "public, max-age=31536000, immutable"),
        ]
        for target, expected in cases:
            with self.subTest(target):
                status, headers = launcher_request(target)
                self.assertEqual(status, "200", headers)
                self.assertEqual(headers.get("cache-control"), expected, headers)

    def test_two_releases(self):
        os.makedirs(os.path.join(WORK, "empty-root"), exist_ok=True)
        build1, build2 = os.path.join(WORK, "build-1"), os.path.join(WORK, "build-2")
        out1, out2 = os.path.join(WORK, "release-1"), os.path.join(WORK, "release-2")
        install = os.path.join(WORK, "Varnobee Game")
        make_release_1(build1)
        self.make_tree(build1, out1)

        # An empty installation: the launcher that shipped with the game and nothing else.
        os.makedirs(install)
        shutil.copyfile(os.path.join(BIN, "Launcher.exe"), os.path.join(install, "Launcher.exe"))
        launcher_run.set_registry(install)

        server = self.serve(out1, f"{SERVER}-1")
        result = self.update(install)
        self.assertEqual(result.new_launcher_boxes, 1)
        self.assert_installation_is(install, build1, {"version_list.txt", "game-started.txt"})
        listed = sorted("/WIN/" + line.split(" ")[0]
                        for line in open(os.path.join(out1, "WIN", "version_list.txt")).read().splitlines())
        fetched = self.fetched(server)
        # Every file from its digest path, which the tree has.
        files = [t for t in fetched if "version_list.txt" not in t]
        self.assertTrue(files and all(t.startswith("/SHA256/") for t in files), fetched)
        requests = served_as(fetched, out1)
        # The list, the new launcher first; then the restarted launcher's list and the rest.
        self.assertEqual(requests[:3], ["/WIN//version_list.txt", "/WIN/Launcher.exe", "/WIN//version_list.txt"])
        self.assertEqual(sorted(requests[1:2] + requests[3:]), listed)

        # Release 2: one file changed, one new; everything else as it was.
        shutil.copytree(build1, build2)
        write(os.path.join(build2, "data", "maps", "level 2.map"), noise(31_000, 20))
        write(os.path.join(build2, "data", "nuevo m\u00fasica.pak"), noise(12_000, 21))
        summary = self.make_tree(build2, out2, previous=out1)
        self.assertIn("1 changed: data/maps/level%202.map, 1 new: data/nuevo%20m%fasica.pak\n", summary)
        self.assertIn("fetches 2 files, 43000 bytes", summary)
        self.assertNotIn("replaces itself", summary)
        os.remove(os.path.join(install, "game-started.txt"))

        server = self.serve(out2, f"{SERVER}-2")
        result = self.update(install)
        self.assertEqual(result.new_launcher_boxes, 0)
        # Fetched at once, so in either order.
        requests = served_as(self.fetched(server), out2)
        self.assertEqual(requests[:1] + sorted(requests[1:]),
                         ["/WIN//version_list.txt", "/WIN/data/maps/level%202.map", "/WIN/data/nuevo%20m%fasica.pak"])
        self.assert_installation_is(install, build2, {"version_list.txt", "game-started.txt"})
        self.assertFalse(os.path.exists(os.path.join(install, "Launcher.exe.tmp")),
                         "the normal start leaves the leftover Launcher.exe.tmp")


if __name__ == "__main__":
    unittest.main(verbosity=2)
