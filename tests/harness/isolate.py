#!/usr/bin/env python3
"""Runs one test command in a world of its own, and tears that world down afterwards.

Each run gets:
  - a private network namespace with loopback up, so the test may bind port 80 on any
    127.0.0.0/8 address without meeting anything else on the machine;
  - a Wine prefix cloned (hard links, fresh registry files) from a template that is booted
    once per build tree, and a wineserver of its own whose output cannot hold a pipe open;
  - an Xvfb display with openbox (without a window manager every window hide waits for a
    two-second time-out);
  - optionally nginx serving a fresh folder on 127.0.0.1:80 (--nginx).

With --native (a test program of the host build) only the namespace and the scratch folder.

Environment handed to the command: WINEPREFIX, DISPLAY, LAUNCHER_TEST_WORK (a scratch
folder), LAUNCHER_TEST_WWW (nginx's root, with --nginx).

Every process started here is stopped by its id on the way out, also after a failure or a
time-out of the command.
"""

import argparse
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import world  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True, help="name of the run (its scratch folder)")
    parser.add_argument("--nginx", action="store_true", help="serve LAUNCHER_TEST_WWW on 127.0.0.1:80")
    parser.add_argument("--native", action="store_true", help="no Wine prefix and no display: a host program")
    parser.add_argument("--timeout", type=float, default=540.0, help="seconds before the command is stopped")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")

    if os.environ.get("LAUNCHER_ISOLATED") != args.name:
        world.reexec_in_network_namespace(args.name)

    # A runner that gives up on the test sends SIGTERM: leave through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    with world.World(args.name, wine=not args.native) as w:
        if args.nginx:
            w.start_nginx()
        try:
            completed = subprocess.run(command, env=w.environment(), timeout=args.timeout,
                                       stdin=subprocess.DEVNULL, preexec_fn=world.die_with_parent)
            code = completed.returncode
        except subprocess.TimeoutExpired:
            print(f"isolate: {args.name}: stopped after {args.timeout:.0f} s", file=sys.stderr)
            code = 124
    sys.exit(code)


if __name__ == "__main__":
    main()
