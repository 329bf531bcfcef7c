#!/usr/bin/env python3
"""Memory and lifecycle probe of the receiver.

    bench/memory/probe.py [path/to/vintrale [path/to/listen_reference]]
        (defaults: build/vintrale, build/bench/listen_reference)

Starts the receiver a few times (RUNS, default 5) and measures, each time:

  start to listening    from just before the process is spawned until the
                        kernel lists a socket listening on port 9666
  idle RSS              VmRSS once it listens, before any request

then, again a few times:

  per idle connection   the growth of VmRSS while it holds CONNECTIONS
                        (default 5000) keep-alive connections, each idle
                        after one answered post of three links, over the
                        RSS after a warm-up of a few such posts
  exit after SIGINT     from the signal until the process has ended, with
                        those connections open and idle; status must be 0

and, on a fresh process each time:

  peak RSS              VmHWM after one post of a 10 MiB "urls" form
  exit after SIGINT     the same, with that one connection left idle

and once, on a fresh process:

  long posts at once    LONG_POSTS (default 500) clients each posting a
                        body just under 10 MiB at the same moment: the
                        wall time until all are answered "OK", and the
                        receiver's VmHWM afterwards

References measured in the same run, to read the figures against: a bare
static listener (its start and RSS), the probe itself closing as many
accepted loopback connections (what the kernel spends on them when the
receiver exits), when nginx is installed, the RSS that one nginx worker
spends per idle keep-alive connection, and, when REFERENCE_BIN names
another build of the receiver, the same long posts at once against it.

Prints the median with min-max of each figure next to its target. Holds the
port lock /tmp/vintrale-9666.lock for the whole run, talks to loopback only,
and every wait is bounded. Exits non-zero when the receiver misbehaves (an
answer other than 200, no exit or an exit status other than 0 after
SIGINT); a figure over its target is reported, not treated as a failure.
"""

import fcntl
import os
import resource
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PORT = 9666
LOCK_FILE = "/tmp/vintrale-9666.lock"
MAX_BODY = 10 * 1024 * 1024
TIMEOUT = 10.0  # seconds, for any single wait
LONG_POSTS = int(os.environ.get("LONG_POSTS", "500"))
LONG_BODY = MAX_BODY - 1024
LONG_TIMEOUT = 180.0  # seconds, for any single wait of a long post
# The probe's connections come from a loopback address of their own: the
# TIME_WAIT entries they leave behind on the port then slow down no one
# else's connections from 127.0.0.1, and those others leave behind (tens of
# thousands after a load run) do not slow down the probe's.
CLIENT_ADDRESS = "127.0.0.2"
HERE = os.path.dirname(os.path.abspath(__file__))


class ProbeError(Exception):
    pass


# ---- requests ------------------------------------------------------------

def link(i):
    return "https://files.example.com/d/%08x/holiday-video-2024.part%d.rar" % (
        i * 2654435761 % 2**32, i)


def form_post(body, port=PORT):
    head = ("POST /flash/add HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\n\r\n" % (port, len(body)))
    return head.encode() + body


def three_links_body():
    text = "\r\n".join(link(i) for i in range(1, 4))
    return b"urls=" + urllib.parse.quote_plus(text).encode()


def largest_body():
    """A "urls" form of as many whole blocks of links as fit in 10 MiB."""
    block = urllib.parse.quote_plus(
        "".join(link(i) + "\r\n" for i in range(1, 101))).encode()
    body = bytearray(b"urls=")
    while len(body) + len(block) <= MAX_BODY:
        body += block
    return bytes(body)


def read_answer(sock):
    """Reads one answer; returns its status code. Needs a Content-Length."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ProbeError("connection closed before the answer")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(4096)
        if not chunk:
            raise ProbeError("connection closed in the answer body")
        rest += chunk
    return int(head.split(b" ", 2)[1])


def connect(port=PORT):
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT,
                                    source_address=(CLIENT_ADDRESS, 0))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def post(sock, request):
    sock.sendall(request)
    status = read_answer(sock)
    if status != 200:
        raise ProbeError("answered %d instead of 200" % status)


def hold_idle_connections(count, request, port=PORT):
    """Opens `count` connections, posts once on each, reads every answer,
    and returns the sockets, all idle."""
    socks = []
    batch = 250  # connections in flight at a time, well within the backlog
    try:
        for first in range(0, count, batch):
            group = [connect(port) for _ in range(min(batch, count - first))]
            socks.extend(group)
            for s in group:
                s.sendall(request)
            for s in group:
                status = read_answer(s)
                if status != 200:
                    raise ProbeError("answered %d instead of 200" % status)
    except BaseException:
        close_all(socks)
        raise
    return socks


def close_all(socks):
    for s in socks:
        s.close()


# ---- the system's view ---------------------------------------------------

def status_field(pid, name):
    """A "kB" field of /proc/<pid>/status, in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise ProbeError("no %s for pid %d" % (name, pid))


def listening_on(port):
    """True when some socket listens on TCP `port`, IPv6 or IPv4.

    Asks the kernel through sock_diag rather than by connecting: a SYN sent
    while the receiver is still starting can wait for a scheduler tick in
    the loopback's queue, and that wait would be counted as start-up time.
    """
    netlink_sock_diag, sock_diag_by_family, tcp_listen = 4, 20, 10
    nlm_f_request, nlm_f_dump, nlmsg_done, nlmsg_error = 0x1, 0x300, 3, 2
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, netlink_sock_diag) as nl:
        for family in (socket.AF_INET6, socket.AF_INET):
            # inet_diag_req_v2: family, protocol, ext, pad, states, then a
            # zeroed inet_diag_sockid (48 bytes): every listening socket.
            request = struct.pack("=BBBBI48x", family, socket.IPPROTO_TCP, 0, 0,
                                  1 << tcp_listen)
            header = struct.pack("=IHHII", 16 + len(request), sock_diag_by_family,
                                 nlm_f_request | nlm_f_dump, 1, 0)
            nl.send(header + request)
            found = False
            done = False
            while not done:
                data = nl.recv(65536)
                if not data:
                    break
                at = 0
                while at + 16 <= len(data):
                    length, kind = struct.unpack_from("=IH", data, at)
                    if kind in (nlmsg_done, nlmsg_error) or length < 16:
                        done = True
                        break
                    # inet_diag_msg: family, state, timer, retrans, then
                    # the source port in network order.
                    (sport,) = struct.unpack_from("!H", data, at + 16 + 4)
                    found = found or sport == port
                    at += (length + 3) & ~3
            if found:
                return True
    return False


def take_port_lock():
    """Holds the port lock for as long as the file it returns stays open;
    None, having said why, when a process that does not hold it listens."""
    lock = open(LOCK_FILE, "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if listening_on(PORT):
        print("port %d is taken by a process that does not hold the port lock" % PORT,
              file=sys.stderr)
        lock.close()
        return None
    return lock


def free_port():
    """A port that nothing uses, below the range of ports that outgoing
    connections take (which the probe's own connections fill)."""
    for port in range(19700, 20700):
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            try:
                s.bind(("::", port))
                return port
            except OSError:
                continue
    raise ProbeError("no free port for the references")


class Process:
    """A server process, spawned and waited for until it listens."""

    def __init__(self, argv, port, stdout="/dev/null"):
        # posix_spawn, not a fork of this interpreter: what is timed is the
        # server's start, not Python's.
        self.started = time.perf_counter()
        self.pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
            (os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY, 0)])
        self.status = None
        deadline = self.started + TIMEOUT
        while not listening_on(port):
            if self.poll() is not None:
                raise ProbeError("%s ended before listening" % argv[0])
            if time.perf_counter() > deadline:
                self.kill()
                raise ProbeError("%s does not listen" % argv[0])
        self.listening_after = time.perf_counter() - self.started

    def poll(self, block=False):
        """The exit status once the process has ended, else None."""
        if self.status is None:
            pid, raw = os.waitpid(self.pid, 0 if block else os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(raw)
        return self.status

    def rss(self, pid=None):
        return status_field(pid or self.pid, "VmRSS")

    def peak(self):
        return status_field(self.pid, "VmHWM")

    def interrupt(self):
        """SIGINT; returns the seconds until the process ended."""
        start = time.perf_counter()
        os.kill(self.pid, signal.SIGINT)
        while self.poll() is None:
            if time.perf_counter() - start > 3:
                self.kill()
                raise ProbeError("still running 3 s after SIGINT")
            time.sleep(0.0001)
        elapsed = time.perf_counter() - start
        if self.status != 0:
            raise ProbeError("ended with status %d after SIGINT" % self.status)
        return elapsed

    def kill(self, sig=signal.SIGKILL):
        if self.poll() is None:
            os.kill(self.pid, sig)
            deadline = time.perf_counter() + 3
            while self.poll() is None and time.perf_counter() < deadline:
                time.sleep(0.001)
            if self.poll() is None:
                os.kill(self.pid, signal.SIGKILL)
                self.poll(block=True)


def settle():
    time.sleep(0.2)


# ---- the receiver --------------------------------------------------------

def start_run(binary):
    """Start to listening and idle RSS. These runs come first: every exit
    with connections open leaves their TIME_WAIT entries on the port for a
    minute, and the kernel walks them all when the next receiver binds it,
    which would be counted as start-up time."""
    receiver = Process([binary], PORT)
    try:
        figures = {"listen": receiver.listening_after * 1000}
        connect().close()  # it is the receiver that listens, and it accepts
        settle()
        figures["idle"] = receiver.rss()
        receiver.interrupt()
        return figures
    finally:
        receiver.kill()


def connection_run(binary, connections):
    figures = {}
    request = form_post(three_links_body())
    receiver = Process([binary], PORT)
    socks = []
    try:
        # A few posts first, on new connections, so that what the first
        # requests set up once (per thread and for the process) is not
        # counted as the cost of a connection.
        for _ in range(16):
            s = connect()
            post(s, request)
            s.close()
        settle()
        base = receiver.rss()
        socks = hold_idle_connections(connections, request)
        settle()
        figures["per_connection"] = (receiver.rss() - base) / connections
        figures["exit_many"] = receiver.interrupt() * 1000
    finally:
        close_all(socks)
        receiver.kill()
    return figures


def largest_post_run(binary):
    figures = {}
    request = form_post(largest_body())
    receiver = Process([binary], PORT)
    s = None
    try:
        settle()
        s = connect()
        post(s, request)
        figures["peak"] = receiver.peak()
        settle()
        figures["exit_one"] = receiver.interrupt() * 1000
    finally:
        if s is not None:
            s.close()
        receiver.kill()
    return figures


def long_post_client(i, filler, results):
    """Posts a body of LONG_BODY bytes, two links of its own around shared
    filler, and records whether the answer was "OK"."""
    start = b"urls=" + urllib.parse.quote_plus("https://long.example.com/%d/a\n" % i).encode()
    end = urllib.parse.quote_plus("\nhttps://long.example.com/%d/b" % i).encode()
    head = ("POST /flash/add HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
            "Content-Length: %d\r\n\r\n" % (PORT, LONG_BODY)).encode()
    answer = b""
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=LONG_TIMEOUT,
                                      source_address=(CLIENT_ADDRESS, 0)) as sock:
            sock.sendall(head + start)
            sock.sendall(filler[:LONG_BODY - len(start) - len(end)])
            sock.sendall(end)
            while True:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                answer += chunk
    except OSError:
        pass
    results[i] = answer.startswith(b"HTTP/1.1 200 OK\r\n") and answer.endswith(b"\r\n\r\nOK\n")


def long_posts_run(binary):
    """Wall time and peak RSS of LONG_POSTS long posts at once."""
    receiver = Process([binary], PORT)
    try:
        settle()
        filler = memoryview(b"x" * LONG_BODY)
        results = [False] * LONG_POSTS
        clients = [threading.Thread(target=long_post_client, args=(i, filler, results))
                   for i in range(LONG_POSTS)]
        start = time.perf_counter()
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        wall = time.perf_counter() - start
        if not all(results):
            raise ProbeError("%d of %d long posts not answered OK"
                             % (results.count(False), LONG_POSTS))
        figures = {"long_wall": wall * 1000, "long_peak": receiver.peak()}
        receiver.interrupt()
        return figures
    finally:
        receiver.kill()


# ---- references ----------------------------------------------------------

def bare_listener_run(reference):
    port = free_port()
    listener = Process([reference, str(port)], port)
    try:
        settle()
        return {"listen": listener.listening_after * 1000, "idle": listener.rss()}
    finally:
        listener.kill()


def kernel_close_run(connections):
    """Seconds (in ms) the probe needs to close `connections` accepted
    loopback connections: the kernel's share of an exit that closes them."""
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1024)
        clients, accepted = [], []
        try:
            for _ in range(connections):
                clients.append(socket.create_connection(
                    server.getsockname(), timeout=TIMEOUT,
                    source_address=(CLIENT_ADDRESS, 0)))
                accepted.append(server.accept()[0])
            start = time.perf_counter()
            close_all(accepted)
            elapsed = time.perf_counter() - start
            accepted = []
        finally:
            close_all(accepted)
            close_all(clients)
    return {"exit_many": elapsed * 1000}


def nginx_worker(master):
    """The pid of the worker of nginx's `master`, which listens before it
    starts its worker."""
    deadline = time.perf_counter() + TIMEOUT
    while time.perf_counter() < deadline:
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) == master:
                    return int(entry)
        time.sleep(0.01)
    raise ProbeError("no nginx worker")


def nginx_run(connections):
    """RSS per idle keep-alive connection of one nginx worker, set up as in
    the load benchmark."""
    nginx = shutil.which("nginx")
    if nginx is None:
        return {}
    prefix = tempfile.mkdtemp(prefix="vintrale-probe-")
    os.chmod(prefix, 0o755)
    port = free_port()
    with open(os.path.join(HERE, "..", "load", "nginx.conf.in")) as f:
        conf = f.read().replace("@PREFIX@", prefix).replace("@PORT@", str(port)) \
                       .replace("@WORKERS@", "1")
    with open(os.path.join(prefix, "nginx.conf"), "w") as f:
        f.write(conf)
    server = Process([nginx, "-p", prefix, "-c", prefix + "/nginx.conf",
                      "-e", prefix + "/error.log"], port)
    socks = []
    try:
        worker = nginx_worker(server.pid)
        request = form_post(three_links_body(), port)
        for _ in range(16):
            s = connect(port)
            post(s, request)
            s.close()
        settle()
        base = server.rss(worker)
        socks = hold_idle_connections(connections, request, port)
        settle()
        return {"per_connection": (server.rss(worker) - base) / connections}
    finally:
        close_all(socks)
        server.kill(signal.SIGTERM)
        shutil.rmtree(prefix, ignore_errors=True)


# ---- report --------------------------------------------------------------

# key, figure, unit, target (or None), format
ROWS = [
    ("listen", "start to listening", "ms", 5, "%.2f"),
    ("idle", "idle RSS", "KiB", 4096, "%.0f"),
    ("per_connection", "RSS per idle keep-alive connection", "KiB", 1, "%.3f"),
    ("peak", "peak RSS, one 10 MiB post", "KiB", 40960, "%.0f"),
    ("exit_one", "SIGINT to exit, 1 idle connection", "ms", 10, "%.2f"),
    ("exit_many", "SIGINT to exit, %d idle connections", "ms", None, "%.2f"),
    ("long_wall", "wall time, %d long posts at once" % LONG_POSTS, "ms", None, "%.0f"),
    ("long_peak", "peak RSS, %d long posts at once" % LONG_POSTS, "KiB", 327680, "%.0f"),
]
REFERENCE_NAMES = {
    "listen": "bare static listener",
    "idle": "bare static listener",
    "per_connection": "nginx, 1 worker",
    "exit_many": "closing as many sockets",
    "long_wall": "REFERENCE_BIN",
    "long_peak": "REFERENCE_BIN",
}


def spread(values, fmt):
    values = sorted(values)
    return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(values), values[0],
                                                  values[-1])


def report(binary, runs, connections, samples, references):
    print("vintrale %s; %d runs; median (min-max); references measured in the same run"
          % (binary, runs))
    print("  %-44s %-24s %-44s %s" % ("figure", "vintrale", "reference", "target"))
    for key, what, unit, target, fmt in ROWS:
        if "%d" in what:
            what = what % connections
        if not samples[key]:
            continue
        reference = ""
        if references.get(key):
            reference = "%s (%s)" % (spread(references[key], fmt), REFERENCE_NAMES[key])
        verdict = "-"
        if target is not None:
            met = statistics.median(samples[key]) <= target
            verdict = "<= %s %s: %s" % (target, unit, "met" if met else "NOT met")
        print("  %-44s %-24s %-44s %s" % (what + ", " + unit, spread(samples[key], fmt),
                                          reference, verdict))


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build",
                                                                   "vintrale")
    reference = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(binary), "bench", "listen_reference")
    runs = int(os.environ.get("RUNS", "5"))
    connections = int(os.environ.get("CONNECTIONS", "5000"))
    for path in (binary, reference):
        if not os.access(path, os.X_OK):
            print("no binary at %s (build first)" % path, file=sys.stderr)
            return 2
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = 2 * connections + 64
    if hard != resource.RLIM_INFINITY and hard < need:
        print("the file limit (%d) is too low for %d connections" % (hard, connections),
              file=sys.stderr)
        return 2
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    lock = take_port_lock()
    if lock is None:
        return 1
    samples = {key: [] for key, *_ in ROWS}
    references = {key: [] for key in REFERENCE_NAMES}
    def record(run, into):
        for key, value in run().items():
            into[key].append(value)

    try:
        for _ in range(runs):
            record(lambda: bare_listener_run(reference), references)
            record(lambda: start_run(binary), samples)
        for _ in range(runs):
            record(lambda: connection_run(binary, connections), samples)
            record(lambda: kernel_close_run(connections), references)
            record(lambda: largest_post_run(binary), samples)
        for key, value in nginx_run(connections).items():
            references[key].append(value)
        if LONG_POSTS > 0:
            other = os.environ.get("REFERENCE_BIN")
            if other:
                record(lambda: long_posts_run(other), references)
            record(lambda: long_posts_run(binary), samples)
    except (ProbeError, OSError) as e:
        print("probe failed: %s" % e, file=sys.stderr)
        return 1
    report(binary, runs, connections, samples, references)
    return 0


if __name__ == "__main__":
    sys.exit(main())
