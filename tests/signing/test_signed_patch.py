#!/usr/bin/env python3
"""A keyed launcher patches a large signed file by blocks only from the map the signed record
vouches for. Release 1 is installed whole; release 2 changes one byte of big.pak:
  - the served map: only ranges (206) are fetched for big.pak, and it ends equal;
  - a map changed on the server after signing: it is not used, big.pak comes whole (200) and
    still ends equal, checked against the signed digests.
"""

import os

from signing_world import (WORK, check, equal, expect_update, key, keyed_installation, make_build,
                           publish, run_scenarios, world)
import served_names  # noqa: E402

SIZE = 4 * 1024 * 1024 + 12345
BIG = bytes((k * 31 + k // 65536) % 253 for k in range(SIZE))
CHANGED = BIG[:3000000] + bytes([BIG[3000000] ^ 1]) + BIG[3000001:]


def big_answers(nginx, root):
    return [int(line.split('"')[2].split()[0])
            for line in served_names.lines_naming(nginx.requests(), root, "/WIN/big.pak")]


def update(install, root, name):
    nginx = world.Nginx(WORK, root=root, name=f"nginx-{name}")
    try:
        expect_update(install, name)
        return big_answers(nginx, root)
    finally:
        nginx.stop()


def patched(tamper):
    def scenario():
        r1 = publish(make_build("build1", {"big.pak": BIG}), "r1", "--sign", key())
        r2 = publish(make_build("build2", {"big.pak": CHANGED}), "r2", "--sign", key(), "--previous", r1)
        install = keyed_installation()
        equal(update(install, r1, f"release-1-{tamper}"), [200], "release 1 comes whole")
        if tamper:
            path = os.path.join(r2, "BLOCKMAP", "big.pak")
            with open(path, "rb") as f:
                data = bytearray(f.read())
            data[100] ^= 1
            with open(path, "wb") as f:
                f.write(data)
        answers = update(install, r2, f"release-2-{tamper}")
        if tamper:
            equal(answers, [200], "an unsigned map is not used: the whole file")
        else:
            check(answers and all(status == 206 for status in answers), f"only ranges: {answers}")
        equal(install.read("big.pak"), CHANGED, "big.pak")
    return scenario


if __name__ == "__main__":
    run_scenarios([
        ("the signed map patches by blocks", patched(False)),
        ("a map changed after signing is not used", patched(True)),
    ])
