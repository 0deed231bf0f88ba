#!/usr/bin/env python3
"""Sets up what the download job's Windows tests need beyond the nginx that isolate.py
starts on 127.0.0.1, then runs the test program given after "--":

  - nginx on 127.0.0.4:80 serving the same folder with server-side includes switched on,
    which makes it send its files without a Content-Length field (the body then ends
    with the connection);
  - a full disk for one target: $LAUNCHER_TEST_WORK/full/data.bin.part is a link to
    /dev/full, so every write to it fails with "no space left on device".

Everything started here stops by itself when the program ends or after the time-out.
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "harness"))
import world  # noqa: E402


def main():
    command = sys.argv[1:]
    if command[:1] == ["--"]:
        command = command[1:]
    work = os.environ["LAUNCHER_TEST_WORK"]
    www = os.environ["LAUNCHER_TEST_WWW"]
    os.makedirs(www, exist_ok=True)
    full = os.path.join(work, "full")
    os.makedirs(full, exist_ok=True)
    os.symlink("/dev/full", os.path.join(full, "data.bin.part"))

    nolength = world.Nginx(work, root=www, listen=("127.0.0.4:80",), name="nginx-nolength",
                           server_block=f"""
        root {www};
        location / {{ ssi on; ssi_types *; }}""")
    try:
        code = subprocess.run(command, stdin=subprocess.DEVNULL, timeout=480).returncode
    except subprocess.TimeoutExpired:
        print("job_servers: test program stopped after 480 s", file=sys.stderr)
        code = 124
    finally:
        nolength.stop()
    sys.exit(code)


if __name__ == "__main__":
    main()
