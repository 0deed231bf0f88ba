#!/usr/bin/env python3
"""An update address beyond a bare host (LauncherAtAddress.exe, LAUNCHER_UPDATE_HOST
"http://127.0.0.1:8080/games/varnobee"): nginx serves the release below /games/varnobee/ on
port 8080 alone, and the launcher updates from it. nginx's log shows every request line in
the absolute form with the port and the path, and the Host field with the port.
"""

import os

from task_world import WORK, check, close_dialog, equal, installation_with_launcher, run_scenarios, serve_release
from task_world import start_launcher, wait_end, world

ADDRESS = "http://127.0.0.1:8080/games/varnobee"
FILES = {"data/a.pak": bytes(range(256)) * 30, "readme.txt": b"below a path\n" * 20,
         "data/deep/c.bin": bytes(7000)}


def port_and_path():
    www = os.path.join(WORK, "www-address")
    serve_release(os.path.join(www, "games", "varnobee"), FILES)
    nginx = world.Nginx(WORK, root=www, listen=("127.0.0.1:8080",), name="nginx-address",
                        log_format='$status "$request" "$http_host"')
    try:
        install = installation_with_launcher()
        started = start_launcher(install.path("Launcher.exe"), install.dir)
        wait_end()
        equal(close_dialog(started), 0, "exit code")
        # Without the file of digest paths beside the list, which this tree lacks.
        logged = [line for line in nginx.requests() if "/version_list.txt.paths " not in line]
    finally:
        nginx.stop()
    for name, data in FILES.items():
        equal(install.read(name), data, f"bytes of {name}")
    expected = {f'200 "GET {ADDRESS}/WIN//version_list.txt HTTP/1.0" "127.0.0.1:8080"'}
    expected |= {f'200 "GET {ADDRESS}/WIN/{name} HTTP/1.0" "127.0.0.1:8080"' for name in FILES}
    equal(set(logged), expected, "the requests nginx logged")
    check(len(logged) == len(expected), f"each file asked once: {logged}")


if __name__ == "__main__":
    run_scenarios([("port_and_path", port_and_path)])
