"""lighttpd in the foreground of a folder of its own, with an access log, for tests that
check the launcher against a second real static server besides nginx."""

from configured_server import ConfiguredServer


class Lighttpd(ConfiguredServer):
    """Serves `root` on `host`:`port` with the given configuration lines added (they may set
    their own document roots in conditionals); stops with stop()."""

    def __init__(self, workdir, root, host="127.0.0.1", port=80, extra_config="", name="lighttpd"):
        super().__init__(workdir, root, name)
        # lighttpd refuses a setting given twice; a configuration under test may name the port.
        port_line = "" if "server.port" in extra_config else f"server.port = {port}\n"
        conf = f"""server.bind = "{host}"
{port_line}server.document-root = "{root}"
server.errorlog = "{self.error_log}"
server.modules += ( "mod_accesslog" )
accesslog.filename = "{self.access_log}"
{extra_config}
"""
        self._start("lighttpd", "lighttpd.conf", conf, "-D", host, port)
