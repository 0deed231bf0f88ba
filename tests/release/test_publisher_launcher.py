"""scripts/make-publisher-launcher.sh as a publisher runs it: a launcher of the publisher's own
(update address http://127.0.0.5:8080/varnobee, news host 127.0.0.6, English, the test release
key) signed with Authenticode by a throwaway certificate and time-stamped by a local RFC 3161
server (openssl ts -reply behind a small HTTP handler), and its one-line installer list.
Installed as the guide says (the program and the list), it fetches the publisher's signed
release from below that address and nothing from the default hosts, speaks English, takes the
release's other Authenticode-signed launcher without a word of trouble, restarts into it and
finishes the update with it. A certificate and key that do not belong together, and an update
address the launcher would not speak, stop the script before anything is built."""

import http.server
import os
import shutil
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import game_registry  # noqa: E402
import winprobe  # noqa: E402
import world  # noqa: E402
from launcher_texts import IDC_STATUS, IDOK  # noqa: E402

WORK = os.environ["LAUNCHER_TEST_WORK"]
KEYS = os.path.join(world.build_dir(), "test-keys")
TOOL = os.path.join(world.build_dir(), "host-tools", "bin", "make-version-list")
SCRIPT = os.path.join(world.SOURCE_DIR, "scripts", "make-publisher-launcher.sh")
UPDATE_ADDRESS, NEWS_HOST = "http://127.0.0.5:8080/varnobee", "127.0.0.6"
TIME_STAMP_HOST = "127.0.0.7"
# The English message block (product/message_catalogue.cpp).
TITLE = "Varnobee Updater"
NEW_LAUNCHER = "There is a new version of the launcher available. The update process will start again."
END = "End"


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True, timeout=world.patient(600))
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)}: exit {done.returncode}\n{done.stdout}\n{done.stderr}")
    return done.stdout


def throwaway_certificate(folder):
    """A self-signed code-signing certificate and its key, as a publisher tries the routine."""
    cert, key = os.path.join(folder, "code-cert.pem"), os.path.join(folder, "code-key.pem")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
        "-subj", "/CN=Varnobee test publisher", "-addext", "extendedKeyUsage=codeSigning")
    return cert, key


class TimeStampServer:
    """An RFC 3161 time-stamping authority of its own certificate: each POSTed query is answered
    by `openssl ts -reply`. It serves on a thread of the test, at most MOST requests, and stops
    when asked or after them."""

    MOST = 8

    def __init__(self, folder, host):
        self.folder = folder
        self.cert = os.path.join(folder, "tsa-cert.pem")
        self.key = os.path.join(folder, "tsa-key.pem")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
            "-days", "2", "-subj", "/CN=Varnobee test time stamps",
            "-addext", "extendedKeyUsage=critical,timeStamping")
        self.config = os.path.join(folder, "tsa.cnf")
        with open(self.config, "w") as f:
            f.write("[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
                    f"serial = {os.path.join(folder, 'tsa-serial')}\n"
                    "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                    "digests = sha256, sha384, sha512, sha1\naccuracy = secs:1\n"
                    "ess_cert_id_alg = sha256\n")
        with open(os.path.join(folder, "tsa-serial"), "w") as f:
            f.write("01\n")
        self.answered = 0
        self.stopping = False
        stamps = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = os.path.join(stamps.folder, "query.tsq")
                reply = os.path.join(stamps.folder, "reply.tsr")
                with open(query, "wb") as f:
                    f.write(self.rfile.read(int(self.headers["Content-Length"])))
                subprocess.run(["openssl", "ts", "-reply", "-config", stamps.config, "-queryfile", query,
                                "-inkey", stamps.key, "-signer", stamps.cert, "-out", reply],
                               capture_output=True, timeout=60, check=True)
                with open(reply, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                stamps.answered += 1

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer((host, 80), Handler)
        self.server.timeout = 0.5
        self.url = f"http://{host}/"
        self.thread = threading.Thread(target=self._serve)
        self.thread.start()

    def _serve(self):
        while not self.stopping and self.answered < self.MOST:
            self.server.handle_request()

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.server.server_close()


class PublisherLauncher(unittest.TestCase):
    def test_mismatched_certificate_and_key_stop_before_the_build(self):
        cert, key = throwaway_certificate(WORK)
        other = os.path.join(WORK, "other")
        os.makedirs(other)
        _, other_key = throwaway_certificate(other)
        for what, given, said in [
            ("swapped", ("--cert", key, "--cert-key", cert), "is not a PEM certificate"),
            ("another certificate's key", ("--cert", cert, "--cert-key", other_key),
             "is not the key of the certificate"),
            ("a time stamp without a certificate", ("--timestamp", f"http://{TIME_STAMP_HOST}/"), "it needs --cert"),
        ]:
            with self.subTest(what):
                out, built = os.path.join(WORK, "not-shipped"), os.path.join(WORK, "not-built")
                done = subprocess.run([SCRIPT, "--update-host", UPDATE_ADDRESS, "--news-host", NEWS_HOST,
                                       "--language", "100", "--key", os.path.join(KEYS, "release.pub.pem"),
                                       *given, "--out", out, "--build-dir", built],
                                      capture_output=True, text=True, timeout=world.patient(60))
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(said, done.stderr)
                self.assertFalse(os.path.exists(built), "nothing built")
                self.assertFalse(os.path.exists(out), "nothing left in the output folder")

    def test_publishers_launcher_updates_and_replaces_itself(self):
        cert, key = throwaway_certificate(WORK)
        out = os.path.join(WORK, "ship")
        built = os.path.join(WORK, "publisher-build")
        stamps = TimeStampServer(WORK, TIME_STAMP_HOST)
        try:
            run(SCRIPT, "--update-host", UPDATE_ADDRESS, "--news-host", NEWS_HOST, "--language", "100",
                "--key", os.path.join(KEYS, "release.pub.pem"), "--cert", cert, "--cert-key", key,
                "--timestamp", stamps.url, "--out", out, "--build-dir", built)
        finally:
            stamps.stop()
        self.assertEqual(stamps.answered, 1, "one time stamp asked for")
        shipped = os.path.join(out, "Launcher.exe")
        # The guide's command for the self-signed trial: the certificate and the time-stamping
        # authority's certificate as the roots.
        verified = run("osslsigncode", "verify", "-CAfile", cert, "-TSA-CAfile", stamps.cert, "-in", shipped)
        self.assertIn("Timestamp Server Signature verification: ok", verified)
        self.assertIn("Issuer: /CN=Varnobee test time stamps", verified)
        self.assertIn("Signature verification: ok", verified)
        with open(os.path.join(out, "version_list.txt")) as f:
            line = f.read()
        self.assertRegex(line, rf"^Launcher\.exe [0-9a-f]{{32}} {os.path.getsize(shipped)}\n$")

        # The next launcher: the same program signed anew, other bytes and a valid signature.
        build = os.path.join(WORK, "build-2")
        os.makedirs(os.path.join(build, "data"))
        run("osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", "-n", "Varnobee Launcher 2",
            "-in", os.path.join(built, "bin", "Launcher.exe"), "-out", os.path.join(build, "Launcher.exe"))
        shutil.copyfile(os.path.join(world.build_dir(), "bin", "Varnobee.exe"), os.path.join(build, "Varnobee.exe"))
        with open(os.path.join(build, "data", "a.pak"), "wb") as f:
            f.write(os.urandom(40_000))
        tree = os.path.join(WORK, "release-2")
        run(TOOL, "--sign", os.path.join(KEYS, "release.pem"), build, tree)
        run(TOOL, "--verify", tree, "--key", os.path.join(KEYS, "release.pub.pem"))

        install = os.path.join(WORK, "Varnobee")
        os.makedirs(install)
        for name in ("Launcher.exe", "version_list.txt"):
            shutil.copyfile(os.path.join(out, name), os.path.join(install, name))
        game_registry.set_install_path(world.to_windows_path(install))
        # The release below /varnobee/ of the server's root, on port 8080 alone.
        root = os.path.join(WORK, "publisher-root")
        os.makedirs(root)
        os.symlink(tree, os.path.join(root, "varnobee"))
        updates = world.Nginx(WORK, root=root, listen=("127.0.0.5:8080",), name="updates")
        default_host = world.Nginx(WORK, listen=("127.0.0.1:80",), name="default-host")
        try:
            first = winprobe.start(f'"{world.to_windows_path(os.path.join(install, "Launcher.exe"))}"',
                                   cwd=world.to_windows_path(install))
            box = winprobe.message_box(caption=TITLE, timeout=60)
            self.assertEqual(box["text"], NEW_LAUNCHER)
            self.assertTrue(winprobe.click(TITLE, box["buttons"][0]["id"], msgbox=True))
            winprobe.wait_text(TITLE, IDC_STATUS, END, msgbox=False, timeout=60)
            self.assertTrue(winprobe.wait_control(TITLE, IDOK, enabled=True, msgbox=False)["enabled"])
            winprobe.close(TITLE, msgbox=False)
            winprobe.wait_gone(title=TITLE, timeout=30)
            first.stop()
        finally:
            updates.stop()
            default_host.stop()
        for name in ("Launcher.exe", "Varnobee.exe", "data/a.pak"):
            with open(os.path.join(install, name), "rb") as got, open(os.path.join(build, name), "rb") as want:
                self.assertEqual(got.read(), want.read(), name)
        self.assertIn("Signature verification: ok",
                      run("osslsigncode", "verify", "-CAfile", cert, "-in", os.path.join(install, "Launcher.exe")))
        asked = [line.split('"')[1].split(" ")[1] for line in updates.requests()]
        self.assertIn(f"{UPDATE_ADDRESS}/WIN//version_list.txt.sig", asked)
        # The file from its digest path, below the address as the rest.
        with open(os.path.join(tree, "WIN", "version_list.txt")) as f:
            a_tag = [line.split(" ")[1] for line in f.read().splitlines() if line.startswith("data/a.pak ")][0]
        self.assertIn(f"{UPDATE_ADDRESS}/SHA256/{a_tag}", asked)
        self.assertEqual(default_host.requests(), [], "nothing asked of the default update host")

    def test_an_address_the_launcher_does_not_speak_stops_the_script(self):
        for address, problem in (("ftp://127.0.0.5/varnobee", "scheme"),
                                 ("https://user:secret@127.0.0.5", "user name or password"),
                                 ("http://127.0.0.5/varnobee?x=1", "query")):
            with self.subTest(address):
                out, built = os.path.join(WORK, "refused"), os.path.join(WORK, "refused-build")
                done = subprocess.run([SCRIPT, "--update-host", address, "--news-host", NEWS_HOST, "--language",
                                       "100", "--key", os.path.join(KEYS, "release.pub.pem"), "--out", out,
                                       "--build-dir", built],
                                      capture_output=True, text=True, timeout=world.patient(300))
                self.assertNotEqual(done.returncode, 0, done.stderr)
                said = " ".join(done.stderr.split())  # CMake wraps its messages
                self.assertIn(f'LAUNCHER_UPDATE_HOST: "{address}"', said)
                self.assertIn(problem, said)
                self.assertFalse(os.path.exists(os.path.join(out, "Launcher.exe")), "nothing shipped")


if __name__ == "__main__":
    unittest.main(verbosity=2)
