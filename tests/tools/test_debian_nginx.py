"""The deployment guide on Debian's stock nginx: Debian's own nginx.conf and default site, with
only the changes the guide names, serve a release to the real Launcher.exe under Wine. The
installation holds what the guide's "Shipping the launcher" puts in an installer: Launcher.exe
and the tool's --installer-list file, so the first start fetches the game and not the launcher.

Changes a private test world makes to Debian's nginx.conf besides the guide's (paths only):
the pid file, the error and access logs and the temporary folders lie in the test's folder,
the includes of conf.d/ and sites-enabled/ read the test's copies, and nginx stays in the
foreground (-g "daemon off;") so that the test can stop it by its process id. mime.types and
modules-enabled/ are read from /etc/nginx as they are.

Debian's `user www-data;` stays, and nginx's workers serve the release as www-data, from a copy
in a fresh folder that www-data can read (the test's own folder may lie in a home folder that
is closed to others, such as /root). Only in a user namespace that maps the runner's own uid
alone (a test run by an ordinary user) does www-data not exist; there the line becomes
`user root root;`, the namespace's root, which is the runner."""

import os
import pwd
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, HERE)
import guide_config  # noqa: E402
import launcher_run  # noqa: E402
import world  # noqa: E402
from launcher_texts import INVALID_RESPONSE  # noqa: E402
import served_names  # noqa: E402

WORK = os.environ["LAUNCHER_TEST_WORK"]
BIN = os.path.join(world.build_dir(), "bin")
TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
DEBIAN = "/etc/nginx"
UPDATE_HOST = "127.0.0.1"  # LAUNCHER_UPDATE_HOST of the launcher under test


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_build(build):
    """The launcher exactly as built (the one the installer ships), the game, and files with
    a space and an accented letter."""
    shutil.copytree(BIN, build, ignore=lambda d, names: [n for n in names if n not in ("Launcher.exe", "Varnobee.exe")])
    write(os.path.join(build, "data", "se\u00f1al.ogg"), random.Random(1).randbytes(70_000))
    write(os.path.join(build, "data", "level 1.map"), random.Random(2).randbytes(9_000))


def workers_can_be_www_data():
    """True when www-data's uid exists in this user namespace, so nginx can hand its workers to it."""
    uid = pwd.getpwnam("www-data").pw_uid
    with open("/proc/self/uid_map") as f:
        ranges = [tuple(int(n) for n in line.split()) for line in f if line.strip()]
    return any(inside <= uid < inside + count for inside, _, count in ranges)


def readable_copy(tree, parent):
    """A copy of `tree` below `parent` that every user may read, whatever the umask."""
    copy = os.path.join(parent, "release")
    shutil.copytree(tree, copy)
    for root, dirs, files in os.walk(copy):
        os.chmod(root, 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o644)
    os.chmod(parent, 0o755)
    return copy


def debian_nginx(folder, site, default_site_enabled):
    """A copy of Debian's configuration in `folder`: nginx.conf and sites-available/default as
    Debian ships them, the guide's block as sites-available/varnobee, and sites-enabled/ as the
    guide leaves it. Answers the nginx.conf to start nginx with."""
    etc = os.path.join(folder, "etc")
    for sub in ("conf.d", "sites-available", "sites-enabled", "logs", "tmp"):
        os.makedirs(os.path.join(etc if sub not in ("logs", "tmp") else folder, sub), exist_ok=True)
    shutil.copyfile(os.path.join(DEBIAN, "sites-available", "default"), os.path.join(etc, "sites-available", "default"))
    with open(os.path.join(etc, "sites-available", "varnobee"), "w") as f:
        f.write(site)
    os.symlink("../sites-available/varnobee", os.path.join(etc, "sites-enabled", "varnobee"))
    if default_site_enabled:
        os.symlink("../sites-available/default", os.path.join(etc, "sites-enabled", "default"))

    with open(os.path.join(DEBIAN, "nginx.conf")) as f:
        conf = f.read()
    private = [  # (Debian's line, the test world's)
        (r"^user www-data;", "user www-data;" if workers_can_be_www_data() else "user root root;"),
        (r"^pid .*;", f"pid {folder}/nginx.pid;"),
        (r"^error_log .*;", f"error_log {folder}/logs/error.log;"),
        (r"access_log /var/log/nginx/access.log;", f"access_log {folder}/logs/access.log;"),
        (r"include /etc/nginx/conf.d/\*.conf;", f"include {etc}/conf.d/*.conf;"),
        (r"include /etc/nginx/sites-enabled/\*;", f"include {etc}/sites-enabled/*;"),
        (r"^http \{", "http {\n" + "".join(f"\t{kind}_temp_path {folder}/tmp/{kind};\n"
                                            for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))),
    ]
    for debian, ours in private:
        conf, count = re.subn(debian, ours, conf, count=1, flags=re.M)
        if count != 1:
            raise RuntimeError(f"Debian's nginx.conf has no line {debian!r}")
    path = os.path.join(etc, "nginx.conf")
    with open(path, "w") as f:
        f.write(conf)
    return path


def nginx(conf, *args):
    """nginx with Debian's prefix (modules-enabled/ names its modules relative to it)."""
    folder = os.path.dirname(os.path.dirname(conf))
    return [world.system_program("nginx"), "-e", os.path.join(folder, "logs", "error.log"), "-c", conf, *args]


# The guide's two ways, and the two traps it warns about.
CASES = [
    # (name, Debian's default site stays, change to the guide's block, nginx -t passes, served)
    ("only site, block the default server", False, ("listen 80;", "listen 80 default_server;"), True, True),
    ("beside Debian's site, server_name the update host", True,
     (guide_config.EXAMPLE_HOST, UPDATE_HOST), True, True),
    ("beside Debian's site, another server_name", True, None, True, False),
    ("default server beside Debian's site", True, ("listen 80;", "listen 80 default_server;"), False, False),
]


class DebianNginx(unittest.TestCase):
    def test_the_guides_ways(self):
        build, out = os.path.join(WORK, "build"), os.path.join(WORK, "release")
        shipped = os.path.join(WORK, "installer", "version_list.txt")
        make_build(build)
        made = subprocess.run([TOOL, "--installer-list", shipped, build, out], capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        listed = sorted(line.split(" ")[0] for line in open(os.path.join(out, "WIN", "version_list.txt")))
        with tempfile.TemporaryDirectory(prefix="varnobee-www-") as parent:
            served = readable_copy(out, parent) if workers_can_be_www_data() else out
            self.the_guides_ways(served, build, shipped, listed)

    def the_guides_ways(self, out, build, shipped, listed):
        for name, default_site, change, config_ok, served in CASES:
            with self.subTest(name):
                folder = os.path.join(WORK, re.sub(r"\W+", "-", name))
                site = guide_config.guide_block("nginx").replace(guide_config.EXAMPLE_ROOT, out)
                if change:
                    self.assertIn(change[0], site)
                    site = site.replace(change[0], change[1])
                conf = debian_nginx(folder, site, default_site)
                checked = subprocess.run(nginx(conf, "-t"), capture_output=True, text=True, timeout=60)
                self.assertEqual(checked.returncode == 0, config_ok, checked.stderr)
                if not config_ok:
                    self.assertIn("duplicate default server", checked.stderr)
                    continue
                self.serve_to_launcher(conf, folder, build, shipped, listed, served, out)

    def serve_to_launcher(self, conf, folder, build, shipped, listed, served, tree):
        server = world.quiet_popen(nginx(conf, "-g", "daemon off;"))
        try:
            self.assertTrue(world.wait_for_port(UPDATE_HOST, 80), "nginx did not start")
            install = os.path.join(folder, "Varnobee")
            os.makedirs(install)
            shutil.copyfile(os.path.join(build, "Launcher.exe"), os.path.join(install, "Launcher.exe"))
            shutil.copyfile(shipped, os.path.join(install, "version_list.txt"))
            launcher_run.set_registry(install)
            result = launcher_run.run_update(install, timeout=120)
            try:
                if not served:
                    self.assertEqual(result.error, INVALID_RESPONSE, result.statuses)
                    return
                self.assertIsNone(result.error, "the launcher showed an error box")
                self.assertTrue(result.finished, f"the update did not end: {result.statuses}")
                self.assertEqual(result.new_launcher_boxes, 0, "the shipped launcher replaced itself")
            finally:
                result.launcher.stop()
        finally:
            world.stop_process(server)
        with open(os.path.join(folder, "logs", "access.log"), errors="replace") as f:
            targets = [t for t in (line.split('"')[1].split(" ")[1].replace("http://" + UPDATE_HOST, "") for line in f)
                       if t.startswith(("/WIN/", "/SHA256/"))]  # not the news page, which asks 127.0.0.3
        # Every file from its digest path.
        self.assertTrue(all(t.startswith("/SHA256/") for t in targets if "version_list.txt" not in t), targets)
        targets = served_names.named(targets, tree)
        # The list first; the files run side by side and may arrive in any order.
        self.assertEqual(targets[:1], ["/WIN//version_list.txt"])
        self.assertEqual(sorted(targets[1:]), sorted("/WIN/" + n for n in listed if n != "Launcher.exe"))
        for relative in ("Varnobee.exe", os.path.join("data", "se\u00f1al.ogg"), os.path.join("data", "level 1.map")):
            with open(os.path.join(install, relative), "rb") as got, open(os.path.join(build, relative), "rb") as want:
                self.assertEqual(got.read(), want.read(), relative)


if __name__ == "__main__":
    unittest.main(verbosity=2)
