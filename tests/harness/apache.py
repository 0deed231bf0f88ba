"""Apache httpd (Debian's apache2) in the foreground of a folder of its own, with an access log
that gives each answer's status and body bytes, for tests that check the launcher against a
third real static server besides nginx and lighttpd."""

import os

import world

MODULES = "/usr/lib/apache2/modules"


class Apache:
    """Serves `root` on `host`:`port` with the given configuration lines added; stops with
    stop(). The log's lines read: status, the request line in quotes, body bytes, the
    client's port (one per connection)."""

    def __init__(self, workdir, root, host="127.0.0.1", port=80, extra_config="", name="apache"):
        self.dir = os.path.join(workdir, name)
        os.makedirs(os.path.join(self.dir, "logs"), exist_ok=True)
        self.root = root
        self.access_log = os.path.join(self.dir, "logs", "access.log")
        self.error_log = os.path.join(self.dir, "logs", "error.log")
        # Apache will not serve as root: its one process takes nobody's rights, which must be
        # able to read the tree.
        user = "User nobody\nGroup nogroup\n" if os.geteuid() == 0 else ""
        conf = f"""ServerRoot "{self.dir}"
ServerName {host}
{user}Listen {host}:{port}
PidFile "{self.dir}/apache.pid"
Mutex file:{self.dir}
ErrorLog "{self.error_log}"
LoadModule mpm_event_module {MODULES}/mod_mpm_event.so
LoadModule authz_core_module {MODULES}/mod_authz_core.so
LoadModule mime_module {MODULES}/mod_mime.so
LoadModule headers_module {MODULES}/mod_headers.so
TypesConfig /etc/mime.types
DocumentRoot "{root}"
<Directory "{root}">
    Require all granted
</Directory>
LogFormat "%>s \\"%r\\" %B %{{remote}}p" test
CustomLog "{self.access_log}" test
{extra_config}
"""
        self.conf = os.path.join(self.dir, "apache.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        program = world.system_program("apache2")
        check = world.subprocess.run([program, "-t", "-f", self.conf], capture_output=True, text=True)
        if check.returncode != 0:
            raise RuntimeError("apache2 refuses its configuration:\n" + check.stdout + check.stderr)
        self.proc = world.quiet_popen([program, "-X", "-f", self.conf])
        if not world.wait_for_port(host, port):
            self.stop()
            raise RuntimeError("apache2 did not start:\n" + self._read(self.error_log))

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
