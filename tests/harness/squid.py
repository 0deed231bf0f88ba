"""Debian's squid as the player's proxy: in the foreground, on an address of the run's own
network namespace, with a hosts file of its own, so that a name it serves can be one that
nothing else in the run can resolve. Its access log is kept for the test to read.

  - `hosts`: {name: address} that only the proxy knows;
  - `refuse`: every request and every CONNECT is denied (403);
  - `sign_in`: every request must carry a user name and password (407).
"""

import os

import world


class Squid:
    def __init__(self, workdir, listen="127.0.0.9:3128", hosts=None, refuse=False, sign_in=False, name="squid"):
        self.dir = os.path.join(workdir, name)
        os.makedirs(self.dir, exist_ok=True)
        # Squid started as root works as the "proxy" user, which must write its logs here.
        os.chmod(self.dir, 0o777)
        self.listen = listen
        self.access_log = os.path.join(self.dir, "access.log")
        hosts_file = os.path.join(self.dir, "hosts")
        with open(hosts_file, "w") as f:
            for host, address in (hosts or {}).items():
                f.write(f"{address} {host}\n")
        if refuse:
            access = "http_access deny all"
        elif sign_in:
            access = (f"auth_param basic program {world.system_program('/usr/lib/squid/basic_fake_auth')}\n"
                      "acl signed_in proxy_auth REQUIRED\nhttp_access deny !signed_in\nhttp_access allow all")
        else:
            access = "http_access allow all"
        conf = f"""http_port {listen}
pid_filename {self.dir}/squid.pid
cache_log {self.dir}/cache.log
access_log stdio:{self.access_log} squid
cache_store_log none
coredump_dir {self.dir}
hosts_file {hosts_file}
# No name server is reachable in the run: the hosts file answers, and nothing else does.
dns_nameservers 127.0.0.1
cache deny all
{access}
shutdown_lifetime 0 seconds
"""
        self.conf = os.path.join(self.dir, "squid.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.proc = world.quiet_popen([world.system_program("squid"), "-N", "-f", self.conf])
        host, port = listen.rsplit(":", 1)
        if not world.wait_for_port(host, int(port)):
            self.stop()
            raise RuntimeError("squid did not start:\n" + self.log())

    def log(self):
        path = os.path.join(self.dir, "cache.log")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def requests(self):
        """(result/status, method, address) of each request, in the order squid logged them."""
        if not os.path.exists(self.access_log):
            return []
        found = []
        with open(self.access_log, errors="replace") as f:
            for line in f:
                fields = line.split()
                # The start's port probe opens a connection and closes it without a request.
                if len(fields) >= 7 and fields[6] != "error:transaction-end-before-headers":
                    found.append((fields[3], fields[5], fields[6]))
        return found

    def stop(self):
        world.stop_process(self.proc)
