"""A real static server run in the foreground of a folder of its own, from a configuration file
the test writes there, with its access and error logs beside it."""

import os

import world


class ConfiguredServer:
    """The folder, the logs and the start and stop that Apache and lighttpd share: the
    configuration is checked first so a refused one says why, and a server that does not
    answer on its port is stopped with its error log in the failure."""

    def __init__(self, workdir, root, name):
        self.dir = os.path.join(workdir, name)
        os.makedirs(os.path.join(self.dir, "logs"), exist_ok=True)
        self.root = root
        self.access_log = os.path.join(self.dir, "logs", "access.log")
        self.error_log = os.path.join(self.dir, "logs", "error.log")

    def _start(self, program_name, conf_name, conf, foreground_flag, host, port):
        self.conf = os.path.join(self.dir, conf_name)
        with open(self.conf, "w") as f:
            f.write(conf)
        program = world.system_program(program_name)
        check = world.subprocess.run([program, "-t", "-f", self.conf], capture_output=True, text=True)
        if check.returncode != 0:
            raise RuntimeError(program_name + " refuses its configuration:\n" + check.stdout + check.stderr)
        self.proc = world.quiet_popen([program, foreground_flag, "-f", self.conf])
        if not world.wait_for_port(host, port):
            self.stop()
            raise RuntimeError(program_name + " did not start:\n" + self._read(self.error_log))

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
