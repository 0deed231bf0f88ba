"""The isolated world of one test run: network namespace, Wine prefix, display, servers.

Used by isolate.py to set a run up, and by the end-to-end tests (which isolate.py runs) to
start servers and Windows programs inside that run.
"""

import ctypes
import fcntl
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
WINE64 = next((p for p in ("/usr/lib/wine/wine64", "/usr/lib64/wine/wine64", shutil.which("wine64") or "")
               if p and os.path.exists(p)), "wine64")


# Every wait of the harness is a poll bounded by a deadline, never a pause: a quiet machine
# meets the condition long before the deadline, and a loaded one (a second build, another run
# of the suite) gets the room it needs. The deadlines that tests write are what a quiet machine
# needs with a margin; this factor (LAUNCHER_TEST_PATIENCE) stretches them all.
PATIENCE = float(os.environ.get("LAUNCHER_TEST_PATIENCE", "3"))


def patient(seconds):
    """The deadline the harness allows for something a quiet machine does within `seconds`."""
    return seconds * PATIENCE


def system_program(name):
    """The full path of a server program (nginx and lighttpd live in /usr/sbin), found also
    when the caller's PATH lacks /usr/sbin and /sbin, as an ordinary user's PATH does."""
    return shutil.which(name) or shutil.which(name, path="/usr/local/sbin:/usr/sbin:/sbin") or name


def build_dir():
    """The build tree the tests belong to (set by CTest), else the mingw preset's."""
    return os.environ.get("LAUNCHER_BUILD_DIR") or os.path.join(SOURCE_DIR, "build", "mingw")


def reexec_in_network_namespace(name):
    """Starts this script again inside a fresh network namespace (root: plain unshare -n;
    otherwise inside a user namespace that owns the new network namespace), with a mount
    namespace of its own, so that a test may mount a small disk that nothing outside sees
    and that vanishes with the run."""
    env = dict(os.environ, LAUNCHER_ISOLATED=name)
    flags = ["-n", "-m"] if os.geteuid() == 0 else ["-r", "-n", "-m"]
    # Without address randomisation, inherited by every process of the run. Debian's Wine has
    # no preloader to keep the low address space free, and with the heap's start randomised
    # now and then a new Wine process finds 0x7ffe0000, where Windows keeps its shared user
    # data, taken: it ends with exit code 1 before running a line of its program (silently
    # under WINEDEBUG=-all). Seen under load as winprobe exiting 1 without a word, or a
    # program it started failing with error 1359.
    norandom = ["setarch", os.uname().machine, "--addr-no-randomize"]
    os.execvpe("unshare", ["unshare", *flags, "--", *norandom, sys.executable, *sys.argv], env)


_PR_SET_PDEATHSIG = 1


def die_with_parent():
    """Runs in the child before exec: if the process that started it is killed outright
    (a runner's time-out), the kernel ends the child too instead of leaving it behind."""
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def quiet_popen(args, **kwargs):
    """A background process that can never hold the test's output pipe open, and that ends
    with the process that started it."""
    return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                            stderr=kwargs.pop("stderr", subprocess.DEVNULL), start_new_session=True,
                            preexec_fn=die_with_parent, **kwargs)


def stop_process(proc, grace=5.0):
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


def run_isolated(name, script, build, arguments, timeout, nginx=False):
    """Runs `script` again inside isolate.py (a network namespace, Wine prefix and display of
    its own, and nginx with `nginx`) against the build tree `build`, with `arguments` and
    --inside, for at most `timeout` seconds; returns its exit code. The benchmarks start so."""
    command = [sys.executable, os.path.join(HERE, "isolate.py"), "--name", name, *(["--nginx"] if nginx else []),
               "--timeout", str(timeout), "--", sys.executable, os.path.abspath(script), "--build", build,
               *arguments, "--inside"]
    return subprocess.run(command, env=dict(os.environ, LAUNCHER_BUILD_DIR=build)).returncode


def wine_environment(prefix):
    """Wine takes the system's code pages from the Unix locale. LAUNCHER_WINE_LOCALE (with
    LOCPATH, when the locale was built outside the system's locale folder) gives a test
    another one. The locale must exist (without it Wine stores file names as ASCII) and its
    character set must be UTF-8, the encoding of Wine's file names on disk."""
    env = dict(os.environ)
    locale = os.environ.get("LAUNCHER_WINE_LOCALE", "C.UTF-8")
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", LANG=locale, LC_ALL=locale, WINEARCH="win64")
    return env


def _boot_prefix(template):
    shutil.rmtree(template, ignore_errors=True)
    env = wine_environment(template)
    # No Mono or Gecko installer prompts while booting: neither can be downloaded here.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    booted = subprocess.run([WINE64, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=False)
    # The font replacement the deployment guide gives publishers for a prefix of their own,
    # then any registry file of the test tree's own.
    regs = sorted(glob.glob(os.path.join(SOURCE_DIR, "tools", "wine", "*.reg")))
    regs += sorted(glob.glob(os.path.join(HERE, "prefix", "*.reg")))
    for reg in regs:
        subprocess.run([WINE64, "regedit", "/S", to_windows_path(reg)], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=False)
    subprocess.run(["wineserver", "-w"], env=env, timeout=300, check=False)
    # A boot cut short (a busy machine, a killed wineserver) leaves a prefix without its
    # system files; every test cloned from it would fail for no reason of its own.
    system32 = os.path.join(template, "drive_c", "windows", "system32")
    return booted.returncode == 0 and all(
        os.path.exists(os.path.join(system32, dll)) for dll in ("kernel32.dll", "user32.dll", "ole32.dll"))


def ensure_template_prefix():
    """Boots the Wine prefix that every run clones, once per build tree."""
    template = os.path.join(build_dir(), "wine-template")
    os.makedirs(build_dir(), exist_ok=True)
    with open(template + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(template, ".ready")):
            return template
        for _ in range(3):
            if _boot_prefix(template):
                open(os.path.join(template, ".ready"), "w").close()
                return template
        raise RuntimeError(f"the Wine prefix template {template} did not boot")


def clone_prefix(template, target):
    """Hard-linked copy of the template; the registry files, which Wine rewrites, are real copies."""
    shutil.rmtree(target, ignore_errors=True)
    subprocess.run(["cp", "-al", template, target], check=True)
    for reg in glob.glob(os.path.join(template, "*.reg")):
        dest = os.path.join(target, os.path.basename(reg))
        os.unlink(dest)
        shutil.copy2(reg, dest)


def to_windows_path(path):
    """Wine's Z: drive shows the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for_port(host, port, timeout=10.0):
    deadline = time.monotonic() + patient(timeout)
    while time.monotonic() < deadline:
        with socket.socket() as s:
            s.settimeout(0.2)
            if s.connect_ex((host, port)) == 0:
                return True
        time.sleep(0.05)
    return False


class SmallDisk:
    """A tmpfs of `size` bytes mounted on `path` (created), inside the run's own mount
    namespace: a disk that fills up for real. resize() changes its size; the context's end
    unmounts it."""

    def __init__(self, path, size):
        self.path = path
        os.makedirs(path, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0777", "tmpfs", path], check=True)

    def resize(self, size):
        # Only the size changes. Without "--options-mode ignore", mount re-sends every option
        # the mount table shows, the uid= and gid= of the user outside the user namespace
        # included, and the kernel refuses those there with EINVAL.
        subprocess.run(["mount", "--options-mode", "ignore", "-o", f"remount,size={size}", self.path], check=True)

    def free(self):
        st = os.statvfs(self.path)
        return st.f_bavail * st.f_frsize

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", self.path], check=False)
        return False


class Nginx:
    """nginx in the foreground of a folder of its own, serving `root` (or a given server
    block) on the listed addresses; its access log is kept for the test to read."""

    def __init__(self, workdir, root=None, listen=("127.0.0.1:80",), server_block=None, name="nginx",
                 log_format=None, http_extra="", prefix=()):
        self.dir = os.path.join(workdir, name)
        os.makedirs(os.path.join(self.dir, "logs"), exist_ok=True)
        self.root = root or os.path.join(workdir, "www")
        os.makedirs(self.root, exist_ok=True)
        self.access_log = os.path.join(self.dir, "logs", "access.log")
        self.listen = list(listen)
        listens = "\n".join(f"        listen {a};" for a in self.listen)
        body = server_block or f"""
        root {self.root};
        location / {{ }}"""
        user = "user root root;" if os.geteuid() == 0 else ""
        conf = f"""{user}
daemon off;
master_process off;
worker_processes 1;
error_log {self.dir}/logs/error.log info;
pid {self.dir}/nginx.pid;
events {{ worker_connections 256; }}
http {{
    {f"log_format test '{log_format}';" if log_format else ""}
    access_log {self.access_log}{" test" if log_format else ""};
    {http_extra}
    client_body_temp_path {self.dir}/tmp-body;
    proxy_temp_path {self.dir}/tmp-proxy;
    fastcgi_temp_path {self.dir}/tmp-fastcgi;
    uwsgi_temp_path {self.dir}/tmp-uwsgi;
    scgi_temp_path {self.dir}/tmp-scgi;
    types {{ }}
    default_type application/octet-stream;
    sendfile on;
    gzip off;
    server {{
{listens}
        server_name _;
{body}
    }}
}}
"""
        self.conf = os.path.join(self.dir, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        # `prefix`: a command that runs nginx elsewhere, such as "ip netns exec NAME".
        self.proc = quiet_popen([*prefix, system_program("nginx"), "-p", self.dir, "-e", os.path.join(self.dir, "logs", "error.log"),
                                 "-c", self.conf])
        host, port = self.listen[0].split()[0].rsplit(":", 1)
        if not wait_for_port(host, int(port)):
            self.stop()
            with open(os.path.join(self.dir, "logs", "error.log"), errors="replace") as f:
                raise RuntimeError("nginx did not start:\n" + f.read())

    def requests(self):
        if not os.path.exists(self.access_log):
            return []
        with open(self.access_log, errors="replace") as f:
            return f.read().splitlines()

    def stop(self):
        stop_process(self.proc)


class World:
    """Set up by isolate.py inside the fresh network namespace; torn down on exit."""

    def __init__(self, name, wine=True):
        self.name = name
        self.work = os.path.join(build_dir(), "test-work", name)
        self.processes = []
        self.servers = []
        self.prefix = os.path.join(self.work, "prefix")
        self.display = None
        # Without Wine (a native test program): the namespace and the scratch folder alone.
        self.wine = wine

    def __enter__(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        if not self.wine:
            return self
        clone_prefix(ensure_template_prefix(), self.prefix)
        env = wine_environment(self.prefix)
        self.processes.append(quiet_popen(["wineserver", "-f", "-p"], env=env))
        self._start_display()
        # Wine's helper processes (services, explorer, ...) start with the first program of
        # the prefix and inherit its standard handles: started here, they hold no test's pipe.
        subprocess.run([WINE64, "wineboot"], env=dict(env, DISPLAY=self.display), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=False)
        return self

    def _start_display(self):
        # Under load Xvfb now and then fails to compile its keymap and exits at once; a new
        # attempt goes through.
        for _ in range(5):
            xvfb, number = self._start_xvfb()
            if number and xvfb.poll() is None:
                break
            stop_process(xvfb)
        else:
            raise RuntimeError("Xvfb did not start; see " + os.path.join(self.work, "xvfb.log"))
        self.processes.append(xvfb)
        self.display = ":" + number
        wm_env = dict(os.environ, DISPLAY=self.display)
        self.processes.append(quiet_popen(["openbox", "--sm-disable"], env=wm_env))

    def _start_xvfb(self):
        """Xvfb on a free display number, which it reports once it accepts clients."""
        read_end, write_end = os.pipe()
        with open(os.path.join(self.work, "xvfb.log"), "ab") as log:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    start_new_session=True, preexec_fn=die_with_parent)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        return xvfb, number.decode().strip()

    def start_nginx(self, **kwargs):
        server = Nginx(self.work, **kwargs)
        self.servers.append(server)
        return server

    def environment(self):
        env = wine_environment(self.prefix) if self.wine else dict(os.environ)
        env.update(DISPLAY=self.display or "", LAUNCHER_TEST_WORK=self.work,
                   LAUNCHER_TEST_WWW=os.path.join(self.work, "www"), LAUNCHER_BUILD_DIR=build_dir())
        return env

    def __exit__(self, *exc):
        if self.wine:
            env = wine_environment(self.prefix)
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30, check=False)
        for server in reversed(self.servers):
            server.stop()
        for proc in reversed(self.processes):
            stop_process(proc)
        return False
