"""Apache httpd (Debian's apache2) in the foreground of a folder of its own, with an access log
that gives each answer's status and body bytes, for tests that check the launcher against a
third real static server besides nginx and lighttpd."""

import os

from configured_server import ConfiguredServer

MODULES = "/usr/lib/apache2/modules"


class Apache(ConfiguredServer):
    """Serves `root` on `host`:`port` with the given configuration lines added; stops with
    stop(). The log's lines read: status, the request line in quotes, body bytes, the
    client's port (one per connection)."""

    def __init__(self, workdir, root, host="127.0.0.1", port=80, extra_config="", name="apache"):
        super().__init__(workdir, root, name)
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
        self._start("apache2", "apache.conf", conf, "-X", host, port)
