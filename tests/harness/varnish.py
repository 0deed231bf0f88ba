"""Varnish Cache with its built-in rules (no VCL of the test's own) in front of a backend, in
the foreground of a folder of its own, with varnishncsa writing each answer it gives to a
client: a stand-in for a CDN that keeps files by their address. Debian's varnishd keeps an
answer without Cache-Control for 120 s (default_ttl), passes one marked no-cache, and keeps
one with max-age for that long."""

import os
import time

import world


class Varnish:
    """Listens on `host`:`port` and fetches from `backend` ("127.0.0.1:8080"); stops with
    stop(). answers() gives (status, body bytes, request target, how it was served: hit,
    miss or pass) of every answer to a client, in order."""

    def __init__(self, workdir, backend, host="127.0.0.1", port=80, name="varnish"):
        self.dir = os.path.join(workdir, name)
        os.makedirs(self.dir, exist_ok=True)
        self.log = os.path.join(self.dir, "answers.log")
        # -j none: as root varnishd would otherwise run as its own users, which Debian makes.
        self.proc = world.quiet_popen([world.system_program("varnishd"), "-F", "-j", "none", "-n", self.dir,
                                       "-a", f"{host}:{port}", "-b", backend, "-s", "malloc,256m"])
        if not world.wait_for_port(host, port):
            self.stop()
            raise RuntimeError("varnishd did not start")
        self.ncsa = world.quiet_popen(["varnishncsa", "-n", self.dir, "-w", self.log,
                                       "-F", '%s %b "%r" %{Varnish:handling}x'])

    def answers(self, settle=1.0):
        """The client answers so far (varnishncsa writes each as it is logged)."""
        time.sleep(settle)
        if not os.path.exists(self.log):
            return []
        found = []
        with open(self.log, errors="replace") as f:
            for line in f.read().splitlines():
                head, request, handling = line.split('"')
                status, size = head.split()
                target = request.split(" ")[1].replace("http://127.0.0.1", "")
                found.append((int(status), 0 if size == "-" else int(size), target, handling.strip()))
        return found

    def stop(self):
        world.stop_process(self.ncsa)
        world.stop_process(self.proc)
