#!/usr/bin/env python3
"""Files larger than one block (4 MiB) in a signed release: the record gives each a block
digest, which the keyed launcher computes on several threads while the file arrives.
  - a signed file of several blocks installs;
  - one byte changed in its last block (same size) is refused, with nothing written;
  - cut off in a first run, it is continued by the next (206) and checked whole, the kept
    bytes included: intact it installs, with one kept byte changed it is refused;
  - a record whose blocks line was altered is refused (its signature no longer holds);
  - a record signed with a wrong block digest passes the signature but refuses the file: the
    block digest, not only the tag, decides;
  - a signed blocks line that names a small file is refused before any file is fetched.
"""

import hashlib
import random
import subprocess

from signing_world import (ERROR_CAPTION, RECORD, UPDATE_FAILED, WAIT, WORK, check, equal, error_box,
                           expect_refusal, expect_update, http_script, key, keyed_installation, make_build,
                           publish, read_served, run_scenarios, start_launcher, winprobe, world, write_served)
import served_names  # noqa: E402

BLOCK = 4 * 1024 * 1024
BIG_NAME = "data/big.pak"
BIG = random.Random(20261218).randbytes(3 * BLOCK + 5)
BUILD = {"Varnobee.exe": b"g" * 5000, BIG_NAME: BIG}
BIG_PART = BLOCK + 2 * 1024 * 1024 + 123  # past the first block's end


def block_digest(data):
    blocks = b"".join(hashlib.sha256(data[i:i + BLOCK]).digest() for i in range(0, len(data), BLOCK))
    return hashlib.sha256(blocks).hexdigest()


def prepared_installation(root, name):
    """An installation that already holds the release's small file, so that the large one is
    all the update fetches."""
    install = keyed_installation(name)
    install.write("Varnobee.exe", BUILD["Varnobee.exe"])
    install.write("data/notes.txt", b"the folder exists")
    listed = dict((n, (v, int(s))) for n, v, s in
                  (line.split(" ") for line in read_served(root, "version_list.txt").decode().splitlines()))
    install.write_list([("Launcher.exe", "installed", 1), ("Varnobee.exe", *listed["Varnobee.exe"])])
    return install


def check_no_part(install, what):
    left = [name for name in install.files() if name.endswith(".part") or name.endswith(".ptag")]
    equal(left, [], f"{what}: part files left")


def der_to_r_s(der):
    """The r and s of an ECDSA signature in DER (SEQUENCE of two INTEGERs), 32 bytes each."""
    check(der[0] == 0x30, "DER signature")
    at = 2
    numbers = []
    for _ in range(2):
        check(der[at] == 0x02, "DER integer")
        length = der[at + 1]
        numbers.append(int.from_bytes(der[at + 2:at + 2 + length], "big"))
        at += 2 + length
    return b"".join(n.to_bytes(32, "big") for n in numbers)


def resign(root, change_body):
    """Rewrites the served record with its signed part changed by `change_body`, signed anew
    with the release key by openssl."""
    text = read_served(root, RECORD).decode("ascii")
    body = text[:text.index("signature ")]
    new_body = change_body(body)
    check(new_body != body, "the signed part was changed")
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key()], input=new_body.encode("ascii"),
                         capture_output=True, check=True, timeout=60).stdout
    write_served(root, RECORD, (new_body + "signature " + der_to_r_s(der).hex() + "\n").encode("ascii"))


def published(name):
    root = publish(make_build("build-" + name, BUILD), "www-" + name, "--sign", key())
    line = f"blocks-sha256 {BIG_NAME} {block_digest(BIG)}\n"
    check(line in read_served(root, RECORD).decode("ascii"), "the record gives the block digest")
    return root


def big_requests(nginx, root):
    return [line.split('"')[2].split()[0] for line in served_names.lines_naming(nginx.requests(), root, "big.pak")]


def installs():
    root = published("installs")
    install = prepared_installation(root, "install")
    nginx = world.Nginx(WORK, root=root, name="nginx-installs")
    try:
        expect_update(install, "several blocks")
    finally:
        nginx.stop()
    equal(install.read(BIG_NAME), BIG, "the installed file")
    equal(install.read(RECORD), read_served(root, RECORD), "the record kept")
    check_no_part(install, "installed")


def refused_by_nginx(name, what, damage, fetched):
    def run():
        root = published(name)
        damage(root)
        install = prepared_installation(root, "install-" + name)
        nginx = world.Nginx(WORK, root=root, name="nginx-" + name)
        try:
            expect_refusal(install, what)
            equal(big_requests(nginx, root), ["200"] if fetched else [], f"{what}: the file's requests")
        finally:
            nginx.stop()
        check(not install.exists(BIG_NAME), f"{what}: no target")
        check_no_part(install, what)
    return run


def change_late_byte(root):
    data = bytearray(BIG)
    data[3 * BLOCK + 2] ^= 0x01
    write_served(root, BIG_NAME, bytes(data))


def alter_blocks_line(root):
    text = read_served(root, RECORD).decode("ascii")
    at = text.index("blocks-sha256 ") + len(f"blocks-sha256 {BIG_NAME} ")
    write_served(root, RECORD, (text[:at] + ("1" if text[at] == "0" else "0") + text[at + 1:]).encode("ascii"))


def sign_wrong_block_digest(root):
    wrong = block_digest(BIG[:-1] + bytes([BIG[-1] ^ 1]))
    resign(root, lambda body: body.replace(block_digest(BIG), wrong))


def sign_line_for_small_file(root):
    resign(root, lambda body: body + f"blocks-sha256 Varnobee.exe {block_digest(BUILD['Varnobee.exe'])}\n")


def cut_off_then_resume(change_kept_byte):
    def run():
        root = published("resume")
        install = prepared_installation(root, "install-resume")
        with http_script.ScriptedServer() as server:
            for name in ("version_list.txt", RECORD):
                server.route(f"/WIN//{name}", http_script.Reply(read_served(root, name)))
            server.route("/WIN/" + BIG_NAME, http_script.Reply(BIG, end=(BIG_PART, http_script.RESET)))
            started = start_launcher(install.path("Launcher.exe"), install.dir)
            error_box()
            check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
            equal(started.wait(WAIT), 0, "exit code after the lost connection")
        equal(install.read(BIG_NAME + ".part"), BIG[:BIG_PART], "the part kept by the first run")
        if change_kept_byte:
            kept = bytearray(BIG[:BIG_PART])
            kept[BLOCK + 77] ^= 0xFF
            install.write(BIG_NAME + ".part", bytes(kept))
        nginx = world.Nginx(WORK, root=root, name="nginx-resume-" + str(change_kept_byte))
        try:
            if change_kept_byte:
                started = start_launcher(install.path("Launcher.exe"), install.dir)
                equal(error_box()["text"], UPDATE_FAILED, "a changed kept byte: the error text")
                check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
                equal(started.wait(WAIT), 0, "exit code after the error box")
            else:
                expect_update(install, "resumed")
            equal(big_requests(nginx, root), ["206"], "the rest was asked for and sent")
        finally:
            nginx.stop()
        if change_kept_byte:
            check(not install.exists(BIG_NAME), "no target")
            check_no_part(install, "a changed kept byte")
        else:
            equal(install.read(BIG_NAME), BIG, "the continued file")
            check_no_part(install, "resumed")
    return run


if __name__ == "__main__":
    run_scenarios([
        ("a signed file of several blocks installs", installs),
        ("one byte changed in the last block", refused_by_nginx("late-byte", "a late byte changed", change_late_byte, True)),
        ("a resumed file of several blocks", cut_off_then_resume(False)),
        ("a resumed file with a kept byte changed", cut_off_then_resume(True)),
        ("an altered blocks line", refused_by_nginx("altered", "an altered blocks line", alter_blocks_line, False)),
        ("a wrong block digest signed", refused_by_nginx("wrong", "a wrong block digest", sign_wrong_block_digest, True)),
        ("a blocks line for a small file", refused_by_nginx("small", "a small file's blocks line", sign_line_for_small_file,
                                                             False)),
    ])
    print("ok")
