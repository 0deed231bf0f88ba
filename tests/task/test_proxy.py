#!/usr/bin/env python3
"""The player's proxy, set in the prefix the way Internet Options stores it for the current
user (tests/harness/player_proxy.py), with the real launcher under Wine. The launcher is
built for the update host "updates.varnobee.test" (LauncherNamedHost.exe); nginx serves the
release on 127.0.0.7:80 and logs each request with the Via field a proxy adds; Debian's
squid on 127.0.0.9:3128 is the proxy. PROXY_CASES names the cases a run takes.

Through the proxy the update host is reachable only through it: only squid's own hosts file
knows the name, the launcher's lookups find nothing. Where the launcher is to go straight to
the host, or where it must not, the run's /etc/hosts gives it the name too.

  - server: "127.0.0.9:3128" set by hand: every request goes through squid, in absolute form,
    and the update ends whole;
  - per_scheme: the same server as "http=...;https=..." with a dead HTTPS proxy;
  - request_bytes: the scripted server stands in for the proxy and keeps the requests' bytes:
    each is the launcher's request to the host itself, in absolute form, byte for byte;
  - bypass: the server with the bypass list "<local>;*.varnobee.test": every request goes
    straight to nginx, none to squid;
  - script_proxy: a configuration script (served by nginx on 127.0.0.8) chooses squid for the
    host over a dead server set by hand; it is fetched once for the whole run, whose every
    file has the same host;
  - script_direct: the script says DIRECT for the host, over squid set by hand: straight to
    nginx;
  - https_server (LauncherNamedHttpsHost.exe, "https://updates.varnobee.test:8443/games/varnobee"):
    nginx speaks TLS on 127.0.0.7:8443 with a certificate of a test authority the run trusts;
    the launcher reaches it through squid's CONNECT tunnels only, and the update ends whole;
  - refused (squid denies everything: 403), sign_in (squid wants a user name: 407),
    unreachable (nothing listens on the proxy's port), gateway (squid cannot reach the host:
    503): the box names the proxy, and nothing reaches nginx, although the launcher could
    find the host by itself.
"""

import os

from task_world import (ERROR_CAPTION, PROXY_REFUSED, WAIT, WORK, check, close_dialog, equal, error_box, format_list,
                        http_script, installation_with_launcher, run_scenarios, serve_release, start_launcher, wait_end,
                        winprobe, world)
from hosts_file import BoundHosts
from player_proxy import set_player_proxy
from squid import Squid
import tls_world

UPDATE_HOST = "updates.varnobee.test"
ORIGIN = "127.0.0.7"
PROXY = "127.0.0.9:3128"
DEAD_PROXY = "127.0.0.9:1"
SCRIPT_HOST = "127.0.0.8"
FILES = {f"data/f{i:02d}.pak": bytes((i * 11 + k) % 249 for k in range(3000 + i)) for i in range(12)}
PATHS = ["/WIN//version_list.txt"] + ["/WIN/" + name for name in FILES]


# Beside the list; this test's tree, made by hand, has none.
PATHS_FILE = "/version_list.txt.paths"

def origin(name):
    www = os.path.join(WORK, f"www-{name}")
    serve_release(www, FILES)
    return world.Nginx(WORK, root=www, listen=(f"{ORIGIN}:80",), name=f"nginx-{name}",
                       log_format='$status "$request" "$http_via"')


def origin_requests(nginx):
    """(path, came through a proxy) of each request nginx answered. The launcher's own requests
    carry the absolute form, squid's the path alone. The file of digest paths, which a launcher
    asks for beside the list at every start and this tree lacks, is left out."""
    found = []
    for line in nginx.requests():
        fields = line.split('"')
        target, via = fields[1].split(" ")[1], fields[3]
        if not target.endswith(PATHS_FILE):
            found.append((target.removeprefix(f"http://{UPDATE_HOST}"), via not in ("", "-")))
    return found


def squid_requests(squid):
    """What squid was asked, the file of digest paths left out as above."""
    return [asked for asked in squid.requests() if not asked[2].endswith(PATHS_FILE)]


def script_server(name, body):
    www = os.path.join(WORK, f"pac-{name}")
    os.makedirs(www, exist_ok=True)
    with open(os.path.join(www, "proxy.pac"), "w") as f:
        f.write(body)
    return world.Nginx(WORK, root=www, listen=(f"{SCRIPT_HOST}:80",), name=f"nginx-pac-{name}")


def check_whole(install):
    equal(sorted(install.local_list() or []), sorted((n, "v1", len(d)) for n, d in FILES.items()), "the local list")
    for name, data in FILES.items():
        equal(install.read(name), data, f"bytes of {name}")


def run_to_end(name):
    install = installation_with_launcher(name)
    started = start_launcher(install.path("Launcher.exe"), install.dir)
    wait_end(timeout=WAIT * 2)
    equal(close_dialog(started), 0, "exit code")
    check_whole(install)


def check_through_proxy(squid, nginx):
    asked = squid_requests(squid)
    equal(sorted(a for _, _, a in asked), sorted(f"http://{UPDATE_HOST}{p}" for p in PATHS),
          "what squid was asked, in absolute form")
    check(all(method == "GET" and result.endswith("/200") for result, method, _ in asked), f"squid's answers: {asked}")
    served = origin_requests(nginx)
    equal(sorted(p for p, _ in served), sorted(PATHS), "what nginx served")
    check(all(via for _, via in served), f"every request came through squid: {served}")


def check_direct(squid, nginx):
    equal(squid_requests(squid) if squid else [], [], "what squid was asked")
    served = origin_requests(nginx)
    equal(sorted(p for p, _ in served), sorted(PATHS), "what nginx served")
    check(not any(via for _, via in served), f"no request came through a proxy: {served}")


def through_server(name, servers):
    nginx = origin(name)
    squid = Squid(WORK, listen=PROXY, hosts={UPDATE_HOST: ORIGIN}, name=f"squid-{name}")
    try:
        set_player_proxy(servers=servers, bypass="<local>;*.example.com")
        run_to_end(name)
    finally:
        squid.stop()
        nginx.stop()
    check_through_proxy(squid, nginx)


def https_through_server():
    authority = tls_world.TestAuthority(os.path.join(WORK, "authority"), "Varnobee Test Authority")
    tls_world.trust_in_this_run(WORK, [authority])
    cert, key = authority.issue(UPDATE_HOST)
    www = os.path.join(WORK, "www-https")
    serve_release(os.path.join(www, "games", "varnobee"), FILES)
    nginx = world.Nginx(WORK, root=www, listen=(f"{ORIGIN}:80",), name="nginx-https",
                        log_format='$status "$request" "$http_via"',
                        http_extra=tls_world.https_server(f"{ORIGIN}:8443", cert, key, www))
    squid = Squid(WORK, listen=PROXY, hosts={UPDATE_HOST: ORIGIN}, name="squid-https")
    try:
        set_player_proxy(servers=PROXY)
        run_to_end("https")
    finally:
        squid.stop()
        nginx.stop()
    tunnels = squid.requests()
    check(tunnels and all(t == ("TCP_TUNNEL/200", "CONNECT", f"{UPDATE_HOST}:8443") for t in tunnels),
          f"squid carried tunnels to the host alone: {tunnels}")
    served = origin_requests(nginx)
    equal(sorted(p for p, _ in served), sorted("/games/varnobee" + p for p in PATHS), "what nginx served")
    check(not any(via for _, via in served), f"the requests came inside the tunnels, untouched: {served}")
    # About one tunnel for each download that may run at once: the kept connections carry the
    # others. Two more are allowed for a loaded machine, where a kept connection found closed or
    # a download tried once more opens a tunnel of its own; that is still fewer tunnels than
    # requests.
    check(len(tunnels) <= 8 + 2, f"{len(tunnels)} tunnels for {len(served)} requests")
    check(len(tunnels) < len(served), f"{len(tunnels)} tunnels for {len(served)} requests")


def request_bytes():
    proxy = http_script.ScriptedServer(host=PROXY.split(":")[0], port=int(PROXY.split(":")[1]), keep_alive=True)
    try:
        proxy.route(PATHS[0], http_script.Reply(format_list((n, "v1", len(d)) for n, d in FILES.items())))
        for name, data in FILES.items():
            proxy.route("/WIN/" + name, http_script.Reply(data))
        set_player_proxy(servers=PROXY)
        run_to_end("request-bytes")
        asked = dict(proxy.requests)
    finally:
        proxy.stop()
    equal(sorted(asked), sorted(PATHS), "what the proxy was asked")
    equal(asked[PATHS[0]], f"GET http://{UPDATE_HOST}/WIN//version_list.txt HTTP/1.0\r\nHost: {UPDATE_HOST}\r\n"
          "Connection: keep-alive\r\nPragma: no-cache\r\nUser-Agent: QuelmoUpdater\r\n\r\n", "the list's request")


def bypass():
    nginx = origin("bypass")
    squid = Squid(WORK, listen=PROXY, hosts={UPDATE_HOST: ORIGIN}, name="squid-bypass")
    try:
        set_player_proxy(servers=PROXY, bypass="<local>;*.varnobee.test")
        with BoundHosts(WORK, {UPDATE_HOST: ORIGIN}):
            run_to_end("bypass")
    finally:
        squid.stop()
        nginx.stop()
    check_direct(squid, nginx)


SCRIPT = """function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".varnobee.test")) return "%s";
  return "PROXY 127.0.0.9:1";
}
"""


def script_proxy():
    nginx = origin("script-proxy")
    squid = Squid(WORK, listen=PROXY, hosts={UPDATE_HOST: ORIGIN}, name="squid-script")
    pac = script_server("proxy", SCRIPT % f"PROXY {PROXY}")
    try:
        set_player_proxy(servers=DEAD_PROXY, script=f"http://{SCRIPT_HOST}/proxy.pac")
        run_to_end("script-proxy")
    finally:
        pac.stop()
        squid.stop()
        nginx.stop()
    check_through_proxy(squid, nginx)
    fetched = [line for line in pac.requests() if "proxy.pac" in line]
    equal(len(fetched), 1, f"the script fetched once for one host: {fetched}")


def script_direct():
    nginx = origin("script-direct")
    squid = Squid(WORK, listen=PROXY, hosts={UPDATE_HOST: ORIGIN}, name="squid-direct")
    pac = script_server("direct", SCRIPT % "DIRECT")
    try:
        set_player_proxy(servers=PROXY, script=f"http://{SCRIPT_HOST}/proxy.pac")
        with BoundHosts(WORK, {UPDATE_HOST: ORIGIN}):
            run_to_end("script-direct")
    finally:
        pac.stop()
        squid.stop()
        nginx.stop()
    check_direct(squid, nginx)


def refusal(name, squid_options):
    """The update against a proxy that refuses (`squid_options`), or against no proxy at all
    (None): the box names the proxy, OK ends the launcher, and the host, which the launcher
    could reach by itself, is never asked. Answers what squid was asked."""
    nginx = origin(name)
    squid = Squid(WORK, listen=PROXY, name=f"squid-{name}", **squid_options) if squid_options is not None else None
    try:
        set_player_proxy(servers=PROXY)
        with BoundHosts(WORK, {UPDATE_HOST: ORIGIN}):
            install = installation_with_launcher(name)
            started = start_launcher(install.path("Launcher.exe"), install.dir)
            box = error_box()
            equal(box["text"], PROXY_REFUSED.replace("%s", PROXY), "the box's text")
            check(winprobe.click(ERROR_CAPTION, 1, msgbox=True), "OK pressed")
            equal(started.wait(WAIT), 0, "exit code after the box")
    finally:
        if squid:
            squid.stop()
        nginx.stop()
    equal(origin_requests(nginx), [], "what the host was asked straight")
    equal(install.local_list(), None, "no local list")
    return [(result, method) for result, method, _ in squid_requests(squid)] if squid else []


CASES = {
    "server": lambda: through_server("server", PROXY),
    "per_scheme": lambda: through_server("per-scheme", f"http={PROXY};https={DEAD_PROXY}"),
    "request_bytes": request_bytes,
    "bypass": bypass,
    "https_server": https_through_server,
    "script_proxy": script_proxy,
    "script_direct": script_direct,
    "refused": lambda: equal(refusal("refused", {"refuse": True}), [("TCP_DENIED/403", "GET")], "squid's answer"),
    "sign_in": lambda: equal(refusal("sign-in", {"sign_in": True}), [("TCP_DENIED/407", "GET")], "squid's answer"),
    "unreachable": lambda: refusal("unreachable", None),
    # Squid's hosts file sends the name where nothing listens.
    "gateway": lambda: equal(refusal("gateway", {"hosts": {UPDATE_HOST: "127.0.0.6"}}), [("TCP_MISS/503", "GET")],
                             "squid's answer"),
}


if __name__ == "__main__":
    chosen = os.environ.get("PROXY_CASES", " ".join(CASES)).split()
    run_scenarios([(name, CASES[name]) for name in chosen])
