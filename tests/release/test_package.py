"""The release a publisher takes away: `cmake --install` of the cross build lays out the
launcher, the tool for Windows and for Linux, the Wine font file and the guides; `cpack -G ZIP`
packs exactly that. The copies are the build's own bytes, and the packed tools run: the Linux
one publishes a build, the Windows one answers --help under Wine."""

import filecmp
import os
import shutil
import stat
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import world  # noqa: E402

WORK = os.environ["LAUNCHER_TEST_WORK"]
BUILD = world.build_dir()
SOURCE = world.SOURCE_DIR
DOCS = sorted(n for n in os.listdir(os.path.join(SOURCE, "docs")) if n.endswith((".md", ".png")))

# Every file of the release, and where its bytes come from.
EXPECTED = {
    "launcher/Launcher.exe": os.path.join(BUILD, "bin", "Launcher.exe"),
    "tools/windows/make-version-list.exe": os.path.join(BUILD, "bin", "make-version-list.exe"),
    "tools/linux/make-version-list": os.path.join(BUILD, "host-tools", "bin", "make-version-list"),
    "tools/wine/cjk-dialog-font.reg": os.path.join(SOURCE, "tools", "wine", "cjk-dialog-font.reg"),
    "README.md": os.path.join(SOURCE, "README.md"),
    **{f"docs/{name}": os.path.join(SOURCE, "docs", name) for name in DOCS},
}
PROGRAMS = {"tools/linux/make-version-list"}


def files_below(root):
    return {os.path.relpath(os.path.join(d, n), root).replace(os.sep, "/") for d, _, names in os.walk(root)
            for n in names}


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{args} ended with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done


class ReleasePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.installed = os.path.join(WORK, "installed")
        run(["cmake", "--install", BUILD, "--prefix", cls.installed])
        pack = os.path.join(WORK, "pack")
        run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "ZIP", "-B", pack])
        cls.archive = os.path.join(pack, "varnobee-launcher.zip")
        cls.unpacked = os.path.join(WORK, "unpacked")
        with zipfile.ZipFile(cls.archive) as z:
            cls.modes = {i.filename: i.external_attr >> 16 for i in z.infolist()}
            z.extractall(cls.unpacked)
        cls.packed = os.path.join(cls.unpacked, "varnobee-launcher")

    def test_installed_layout_and_bytes(self):
        self.assertEqual(files_below(self.installed), set(EXPECTED))
        for relative, origin in EXPECTED.items():
            with self.subTest(relative):
                self.assertTrue(filecmp.cmp(os.path.join(self.installed, relative), origin, shallow=False))

    def test_archive_holds_the_installed_tree(self):
        self.assertEqual(files_below(self.unpacked), {"varnobee-launcher/" + r for r in EXPECTED})
        for relative in EXPECTED:
            with self.subTest(relative):
                self.assertTrue(filecmp.cmp(os.path.join(self.packed, relative), os.path.join(self.installed, relative),
                                            shallow=False))
                executable = bool(self.modes["varnobee-launcher/" + relative] & stat.S_IXUSR)
                if relative in PROGRAMS:
                    self.assertTrue(executable, "the archive drops the program's executable bit")

    def test_packed_tools_run(self):
        build = os.path.join(WORK, "game-build")
        os.makedirs(os.path.join(build, "data"))
        with open(os.path.join(build, "data", "level 1.map"), "wb") as f:
            f.write(b"m" * 4000)
        linux_tool = os.path.join(self.unpacked, "varnobee-launcher", "tools", "linux", "make-version-list")
        os.chmod(linux_tool, self.modes["varnobee-launcher/tools/linux/make-version-list"] & 0o7777)
        out = os.path.join(WORK, "served")
        run([linux_tool, build, out])
        with open(os.path.join(out, "WIN", "version_list.txt")) as f:
            self.assertTrue(f.read().startswith("data/level%201.map "))

        windows_tool = os.path.join(self.packed, "tools", "windows", "make-version-list.exe")
        done = run([world.WINE64, windows_tool, "--help"], env=world.wine_environment(os.environ["WINEPREFIX"]),
                   stdin=subprocess.DEVNULL)
        self.assertIn("--installer-list FILE", done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
