"""A small scripted HTTP server for what nginx will not do on request.

Each path gets a Reply: a status, an announced length (the body's, another number, or none),
a body, points in the body where sending stops until the test says go on, and how the
connection ends (orderly close, a close before the length, or a reset: SO_LINGER 0 makes the
close send RST, which the client's receive reports as WSAECONNRESET, 10054).

With `keep_alive` the server answers a request that asks for it ("Connection: keep-alive")
with "Connection: keep-alive" and reads the next request on the same connection, after each
whole reply of an exact length; with `answers_per_connection` as well, it reads the request
after that many answers and closes without answering it, as a server that closes an idle
connection just as the client reuses it. With `repeat_answers` as well, each answer on a kept
connection is sent once more, right before the answer to the next request on it: the client
that reads the next answer finds the previous one first.

A route may also be a function of the request's text that answers the Reply, for answers that
depend on the request (a range). A Reply with `trailing` bytes sends them once the client has
taken the whole body, then reads the next request on the same connection, as a server that
frames its answers wrongly would.

Bounded: the server stops by itself after `lifetime` seconds, every wait of a connection for
the test's go-ahead ends after `hold_timeout` seconds (the connection is then reset), and at
most `max_requests` requests are served. All sockets listen on loopback only.

    with ScriptedServer() as server:
        server.route("/WIN//version_list.txt", Reply(b"a.pak v1 2048\\n"))
        server.route("/WIN/a.pak", Reply(b"x" * 2048, pauses=[1024]))
        ...
        server.wait_paused("/WIN/a.pak", 1024)   # 1024 bytes are out, the rest waits
        server.resume("/WIN/a.pak")
"""

import fcntl
import socket
import struct
import termios
import threading
import time

RESET = "reset"
DIGEST_PATHS_FILE = "version_list.txt.paths"
CLOSE = "close"


class Reply:
    """What one path answers. `length`: "body" for the body's length, an int to announce
    another, None to send no length field. `end`: None for an orderly end after the whole
    body, or (offset, RESET|CLOSE) to end the connection that way once `offset` body bytes
    are out. `pauses`: body offsets at which sending stops until resume()."""

    def __init__(self, body=b"", status="200 OK", length="body", pauses=(), end=None, chunk=8192,
                 headers=(), silent=False, header_pace=None, keep_open=False, trailing=b""):
        self.body = body
        self.status = status
        self.length = len(body) if length == "body" else length
        self.pauses = sorted(pauses)
        self.end = end
        self.chunk = chunk
        self.headers = list(headers)  # further header lines, before the length field
        self.silent = silent  # accept, read the request, then send nothing at all
        self.header_pace = header_pace  # seconds between the header's bytes, or None
        self.keep_open = keep_open  # after the whole body, hold the connection open
        self.trailing = trailing  # stray bytes after the body, then the next request read

    def header(self, extra=()):
        lines = [f"HTTP/1.0 {self.status}", "Server: scripted", "Content-Type: application/octet-stream"]
        lines += self.headers + list(extra)
        if self.length is not None:
            lines.append(f"Content-Length: {self.length}")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii")


class _Gate:
    """Where one path's sender stands: the offsets it has paused at, and go-aheads given."""

    def __init__(self):
        self.cond = threading.Condition()
        self.paused_at = []
        self.go = 0


class ScriptedServer:
    def __init__(self, host="127.0.0.1", port=80, lifetime=300.0, hold_timeout=120.0, max_requests=200,
                 keep_alive=False, answers_per_connection=None, repeat_answers=False):
        self.host = host
        self.port = port
        self.deadline = time.monotonic() + lifetime
        self.hold_timeout = hold_timeout
        self.max_requests = max_requests
        self.keep_alive = keep_alive
        self.answers_per_connection = answers_per_connection
        self.repeat_answers = repeat_answers
        self.last_answer = {}  # connection number: the bytes of its last answer, with repeat_answers
        self.routes = {}
        self.connection_of_request = []  # for each entry of `requests`, its connection's number
        self.unanswered = []  # paths whose request was read and closed on without an answer
        self.gates = {}
        self.requests = []  # (path, request text) in arrival order
        self.paths_asked = []  # requests for an unscripted file of digest paths
        self.finished = []  # paths whose reply has been sent whole or cut as scripted
        self.lock = threading.Condition()
        self.stopping = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.threads = []
        self.acceptor = threading.Thread(target=self._accept_loop, daemon=True)
        self.acceptor.start()

    # -- script -----------------------------------------------------------------------------

    def route(self, path, reply):
        """`path` as the client sends it in the request target (after the host); `reply` a
        Reply, or a function of the request's text answering one."""
        with self.lock:
            self.routes[path] = reply
            self.gates[path] = _Gate()

    def wait_paused(self, path, offset, timeout=60.0):
        """Waits until the reply of `path` has sent `offset` body bytes and stopped there."""
        gate = self.gates[path]
        with gate.cond:
            if not gate.cond.wait_for(lambda: offset in gate.paused_at, timeout):
                raise AssertionError(f"{path}: never paused at {offset} (paused at {gate.paused_at})")

    def resume(self, path):
        gate = self.gates[path]
        with gate.cond:
            gate.go += 1
            gate.cond.notify_all()

    def wait_finished(self, path, count=1, timeout=60.0):
        """Waits until the reply of `path` has been sent (or cut as scripted) `count` times."""
        with self.lock:
            if not self.lock.wait_for(lambda: self.finished.count(path) >= count, timeout):
                raise AssertionError(f"{path}: reply not finished {count} time(s): {self.finished}")

    def paths(self):
        with self.lock:
            return [p for p, _ in self.requests]

    # -- serving ----------------------------------------------------------------------------

    def _accept_loop(self):
        served = 0
        while not self.stopping.is_set() and time.monotonic() < self.deadline and served < self.max_requests:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            served += 1
            t = threading.Thread(target=self._serve_connection, args=(conn, served), daemon=True)
            self.threads.append(t)
            t.start()
        self.listener.close()

    def _read_request(self, conn):
        data = b""
        conn.settimeout(10.0)
        while b"\r\n\r\n" not in data and len(data) < 16384:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.decode("latin-1")

    def _serve_connection(self, conn, number):
        answers = 0
        try:
            while not self.stopping.is_set() and time.monotonic() < self.deadline and self._serve(conn, number, answers):
                answers += 1
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _serve(self, conn, number, answers):
        """One request on `conn`; True when the connection is to carry the next one."""
        path = None
        again = False
        paths_file = False
        try:
            request = self._read_request(conn)
            if not request:
                return False
            target = request.split("\r\n", 1)[0].split(" ")
            target = target[1] if len(target) >= 2 else ""
            if target.startswith("http://"):
                path = "/" + target[len("http://"):].split("/", 1)[1] if "/" in target[len("http://"):] else "/"
            else:
                path = target
            with self.lock:
                reply = self.routes.get(path)
                # A launcher asks for the tree's file of digest paths beside its list at every
                # start; unscripted, it is answered 404 as a tree of an older make-version-list
                # answers it, and kept apart, so that `requests` holds what the script serves.
                if reply is None and path.endswith("/" + DIGEST_PATHS_FILE):
                    self.paths_asked.append(path)
                    paths_file = True
                else:
                    self.requests.append((path, request))
                    self.connection_of_request.append(number)
                if self.keep_alive and self.answers_per_connection is not None and answers >= self.answers_per_connection:
                    self.unanswered.append(path)
                    path = None
                    return False
            if callable(reply):
                reply = reply(request)
            if reply is None:
                reply = Reply(b"not scripted\n", status="404 Not Found")
            conn.settimeout(self.hold_timeout)
            again = (self.keep_alive and "connection: keep-alive" in request.lower() and reply.end is None
                     and not reply.keep_open and not reply.silent and reply.length == len(reply.body))
            extra = ["Connection: keep-alive"] if again else []
            again = again or bool(reply.trailing)
            if reply.silent:
                self._hold(conn)
                return
            previous = self.last_answer.pop(number, None)
            if previous is not None:
                conn.sendall(previous)
            if again and self.repeat_answers and not reply.trailing:
                self.last_answer[number] = reply.header(extra) + reply.body
            if reply.header_pace is None:
                conn.sendall(reply.header(extra))
            else:
                for byte in reply.header():
                    if self.stopping.wait(reply.header_pace):
                        return
                    conn.sendall(bytes([byte]))
            self._send_body(conn, path, reply, again)
            if reply.keep_open and reply.end is None:
                self._hold(conn)
            return again
        except OSError:
            return False
        finally:
            with self.lock:
                if path is not None and not paths_file:
                    self.finished.append(path)
                self.lock.notify_all()

    def _send_body(self, conn, path, reply, again=False):
        gate = self.gates.get(path) or _Gate()
        end_at, end_how = reply.end if reply.end else (len(reply.body), None)
        sent = 0
        completed = True
        for number, point in enumerate([p for p in reply.pauses if p <= end_at], 1):
            self._send_range(conn, reply, sent, point)
            sent = point
            with gate.cond:
                gate.paused_at.append(point)
                gate.cond.notify_all()
                released = gate.cond.wait_for(lambda: gate.go >= number or self.stopping.is_set(),
                                              self.hold_timeout)
            if not released or self.stopping.is_set():
                completed = False
                break
        if completed:
            self._send_range(conn, reply, sent, end_at)
            if reply.trailing:
                # Well after the client has taken the body's last byte, so that the stray
                # bytes meet the client's next use of the connection, not the body's end.
                self._wait_acknowledged(conn, settle=1.0)
                conn.sendall(reply.trailing)
                return
        else:
            end_how = RESET
        if end_how == RESET:
            # Let the client take every byte first and wait in its next receive, so the reset
            # meets an empty receive queue and is reported as such rather than taken for an
            # orderly end; then a zero linger time turns the close into a reset.
            self._wait_acknowledged(conn)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif end_how is None and not reply.keep_open and not again:
            conn.shutdown(socket.SHUT_WR)

    def _hold(self, conn):
        """Keeps the connection open, sending nothing, until the client closes it, the hold
        time passes or the server stops."""
        deadline = time.monotonic() + self.hold_timeout
        conn.settimeout(0.2)
        while time.monotonic() < deadline and not self.stopping.is_set():
            try:
                if not conn.recv(4096):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def _wait_acknowledged(self, conn, settle=0.5, limit=10.0):
        """Until the peer has acknowledged everything sent (Linux SIOCOUTQ), then `settle` s."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and not self.stopping.is_set():
            if struct.unpack("i", fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0] == 0:
                break
            time.sleep(0.02)
        time.sleep(settle)

    @staticmethod
    def _send_range(conn, reply, begin, end):
        while begin < end:
            n = min(reply.chunk, end - begin)
            conn.sendall(reply.body[begin:begin + n])
            begin += n

    def stop(self):
        self.stopping.set()
        for gate in self.gates.values():
            with gate.cond:
                gate.cond.notify_all()
        self.acceptor.join(5)
        for t in self.threads:
            t.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

