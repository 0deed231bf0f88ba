#!/usr/bin/env python3
"""Files a keyed launcher refuses after it has accepted the signed list: bytes that are not
the ones signed for (same size), a swapped "Launcher.exe" that must never start, a body
longer than listed, and a chunked body. nginx serves the swapped files; the scripted server
sends what nginx will not. For every case the launcher shows the update-failed box, ends
with 0 after OK, and the target, the local list and the kept record stay as they were; no
part file is left behind."""

from signing_world import (SIGNED_LAUNCHER, WORK, check, equal, expect_refusal, http_script, key, keyed_installation,
                           make_build, program_bytes, publish, read_served, run_scenarios, served, world, write_served)

Reply = http_script.Reply
PAK = bytes(range(256)) * 16


class ChunkedReply(Reply):
    """A body in HTTP/1.1 chunked framing, without a length field."""

    def __init__(self, data, piece=1000):
        framed = b"".join(b"%x\r\n" % len(data[i:i + piece]) + data[i:i + piece] + b"\r\n"
                          for i in range(0, len(data), piece)) + b"0\r\n\r\n"
        super().__init__(framed, length=None)

    def header(self, extra=()):
        return (b"HTTP/1.1 200 OK\r\nServer: scripted\r\nTransfer-Encoding: chunked\r\n"
                b"Content-Type: application/octet-stream\r\n\r\n")


def prepared_installation():
    install = keyed_installation()
    install.write("data/a.pak", b"old")
    install.write_list([("Launcher.exe", "installed", 1), ("data/a.pak", "v0", 3)])
    return install


def check_no_part(install, what):
    left = [name for name in install.files() if name.endswith(".part") or name.endswith(".tmp")]
    equal(left, [], f"{what}: part and download files left")


def served_by_nginx(what, build, damage):
    def run():
        root = publish(make_build("build", build), "www", "--sign", key())
        damage(root)
        install = prepared_installation()
        nginx = world.Nginx(WORK, root=root)
        try:
            expect_refusal(install, what)
        finally:
            nginx.stop()
        check_no_part(install, what)
    return run


def served_by_script(what, reply):
    def run():
        root = publish(make_build("build", {"data/a.pak": PAK}), "www", "--sign", key())
        install = prepared_installation()
        server = http_script.ScriptedServer()
        try:
            for name in ("version_list.txt", "version_list.txt.sig"):
                server.route(f"/WIN//{name}", Reply(read_served(root, name)))
            server.route("/WIN/data/a.pak", reply)
            expect_refusal(install, what)
            check("/WIN/data/a.pak" in server.paths(), f"{what}: the file was asked for")
        finally:
            server.stop()
        check_no_part(install, what)
    return run


def swap_pak(root):
    data = read_served(root, "data/a.pak")
    write_served(root, "data/a.pak", data[1:] + data[:1])


def swap_launcher(root):
    # Another program that runs, of exactly the signed size.
    write_served(root, "Launcher.exe", program_bytes(SIGNED_LAUNCHER, "attackers-launcher"))


if __name__ == "__main__":
    run_scenarios([
        ("a file's bytes swapped, same size", served_by_nginx("a file's bytes swapped", {"data/a.pak": PAK}, swap_pak)),
        ("a swapped Launcher.exe never starts",
         served_by_nginx("a swapped Launcher.exe",
                         {"Launcher.exe": program_bytes(SIGNED_LAUNCHER, "publisher-launcher"),
                          "data/a.pak": PAK}, swap_launcher)),
        ("a body longer than listed", served_by_script("a body longer than listed", Reply(PAK + b"tail"))),
        ("a body without a length field", served_by_script("a body without a length field", Reply(PAK, length=None))),
        ("a chunked body", served_by_script("a chunked body", ChunkedReply(PAK))),
    ])
    print("ok")
