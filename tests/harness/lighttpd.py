"""lighttpd in the foreground of a folder of its own, with an access log, for tests that
check the launcher against a second real static server besides nginx."""

import os

import world


class Lighttpd:
    """Serves `root` on `host`:`port` with the given configuration lines added (they may set
    their own document roots in conditionals); stops with stop()."""

    def __init__(self, workdir, root, host="127.0.0.1", port=80, extra_config="", name="lighttpd"):
        self.dir = os.path.join(workdir, name)
        os.makedirs(os.path.join(self.dir, "logs"), exist_ok=True)
        self.root = root
        self.access_log = os.path.join(self.dir, "logs", "access.log")
        self.error_log = os.path.join(self.dir, "logs", "error.log")
        # lighttpd refuses a setting given twice; a configuration under test may name the port.
        port_line = "" if "server.port" in extra_config else f"server.port = {port}\n"
        conf = f"""server.bind = "{host}"
{port_line}server.document-root = "{root}"
server.errorlog = "{self.error_log}"
server.modules += ( "mod_accesslog" )
accesslog.filename = "{self.access_log}"
{extra_config}
"""
        self.conf = os.path.join(self.dir, "lighttpd.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        check = world.subprocess.run([world.system_program("lighttpd"), "-t", "-f", self.conf], capture_output=True, text=True)
        if check.returncode != 0:
            raise RuntimeError("lighttpd refuses its configuration:\n" + check.stdout + check.stderr)
        self.proc = world.quiet_popen([world.system_program("lighttpd"), "-D", "-f", self.conf])
        if not world.wait_for_port(host, port):
            self.stop()
            raise RuntimeError("lighttpd did not start:\n" + self._read(self.error_log))

    @staticmethod
    def _read(path):
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def requests(self):
        return self._read(self.access_log).splitlines()

    def stop(self):
        world.stop_process(self.proc)
