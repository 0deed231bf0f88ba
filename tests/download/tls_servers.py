#!/usr/bin/env python3
"""Sets up the Windows test of the TLS connection (tls_connection_test.cpp), then runs the program given
after "--": a test authority that the run trusts and one that it does not, the servers' names
in the run's hosts file, and nginx with

  - updates.test:8443, a certificate of the trusted authority for its name (TLS 1.2 and 1.3);
  - wrong.test:8444, a certificate of that authority for another name;
  - expired.test:8445, one for its name that expired in 2020;
  - unknown.test:8446, one for its name from the authority nobody trusts, sent alone;
  - stranger.test:8448, the same sent with that authority's own certificate;
  - old.test:8447, a good certificate, but TLS 1.0 alone (checked with openssl s_client);
  - plain.test:8080, plain HTTP;

and silent.test:8449, a listener that accepts and never answers. Everything started here
stops by itself when the program ends or after the time-out.
"""

import os
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "harness"))
import hosts_file  # noqa: E402
import tls_world  # noqa: E402
import world  # noqa: E402

NAMES = ("updates.test", "wrong.test", "expired.test", "unknown.test", "old.test", "plain.test", "silent.test", "stranger.test")


def fullchain(authority, name):
    """A certificate for `name` followed by its authority's, as servers send a chain."""
    cert, key = authority.issue(name)
    chain = cert + ".chain"
    with open(chain, "w") as out:
        for part in (cert, key, authority.cert):
            with open(part) as f:
                out.write(f.read())
    return chain


def main():
    command = sys.argv[1:]
    if command[:1] == ["--"]:
        command = command[1:]
    work = os.environ["LAUNCHER_TEST_WORK"]
    www = os.path.join(work, "www-tls")
    os.makedirs(www, exist_ok=True)
    with open(os.path.join(www, "small.txt"), "w") as f:
        f.write("hello over tls\n")
    size = 8 * 1024 * 1024 + 333
    with open(os.path.join(www, "big.bin"), "wb") as f:
        f.write(bytes((i * 7 + i // 4093) % 251 for i in range(size)))

    trusted = tls_world.TestAuthority(os.path.join(work, "authority"), "Varnobee test authority")
    untrusted = tls_world.TestAuthority(os.path.join(work, "stranger"), "Nobody's authority")
    tls_world.trust_in_this_run(work, [trusted])
    names = hosts_file.BoundHosts(work, {name: "127.0.0.1" for name in NAMES})
    names.__enter__()  # for the rest of the run
    good = trusted.issue("updates.test")
    servers = [
        tls_world.https_server("127.0.0.1:8443", *good, www),
        tls_world.https_server("127.0.0.1:8444", *trusted.issue("other.test"), www),
        tls_world.https_server("127.0.0.1:8445", *trusted.issue("expired.test", expired=True), www),
        tls_world.https_server("127.0.0.1:8446", *untrusted.issue("unknown.test"), www),
        tls_world.https_server("127.0.0.1:8448", fullchain(untrusted, "stranger.test"), None, www),
        tls_world.https_server("127.0.0.1:8447", *trusted.issue("old.test"), www, protocols="TLSv1",
                               ciphers="DEFAULT:@SECLEVEL=0"),
    ]
    nginx = world.Nginx(work, root=www, listen=("127.0.0.1:8080",), name="nginx-tls",
                        log_format="$ssl_session_reused $request", http_extra="\n".join(servers))
    silent = socket.socket()
    silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    silent.bind(("127.0.0.1", 8449))
    silent.listen(8)
    try:
        for port in (8443, 8444, 8445, 8446, 8447, 8448):
            if not world.wait_for_port("127.0.0.1", port):
                raise RuntimeError(f"nothing listens on port {port}")
        # The old server is refused for its protocol, not for being broken: it does speak TLS 1.0.
        probe = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:8447", "-tls1",
                                "-cipher", "DEFAULT:@SECLEVEL=0", "-servername", "old.test"],
                               input="", capture_output=True, text=True, timeout=30)
        if "Protocol  : TLSv1\n" not in probe.stdout and "TLSv1, Cipher" not in probe.stdout:
            raise RuntimeError("the TLS 1.0 server does not speak TLS 1.0:\n" + probe.stdout + probe.stderr)
        env = dict(os.environ, TLS_TEST_ACCESS_LOG=world.to_windows_path(nginx.access_log))
        code = subprocess.run(command, stdin=subprocess.DEVNULL, timeout=480, env=env).returncode
    except subprocess.TimeoutExpired:
        print("tls_servers: test program stopped after 480 s", file=sys.stderr)
        code = 124
    finally:
        silent.close()
        nginx.stop()
    sys.exit(code)


if __name__ == "__main__":
    main()
