#!/usr/bin/env python3
"""Short hand-offs beside long posts: how long a three-link hand-off takes.

    bench/latency/short_beside_long.py [path/to/vintrale]
        (default: build/vintrale)

Runs ROUNDS (default 4) rounds on one receiver, in the order A B B A ...,
each SECONDS (default 5) long:

  A, no load      a three-link hand-off on a fresh connection every 5 ms
  B, long posts   the same, while POSTERS (default 40) connections post
                  bodies of just under 10 MiB, back to back, each posted
                  whole and answered before the next

and prints, for each kind of round, the hand-offs' p50, p99 and slowest
time, and the ratio of B's p99 to A's, measured in the same run. The
posters run in processes of their own, so that the interpreter that times
the hand-offs waits for no one else's thread. The receiver's standard
output goes to a pipe that the bench drains, as a console or a reader
would. Holds the port lock /tmp/vintrale-9666.lock for the whole run,
talks to loopback only, and every wait is bounded.
"""

import multiprocessing
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "memory"))
from probe import (LONG_BODY, PORT, ProbeError, form_post, listening_on,  # noqa: E402
                   read_answer, take_port_lock, three_links_body)

ROUNDS = int(os.environ.get("ROUNDS", "4"))
SECONDS = float(os.environ.get("SECONDS", "5"))
POSTERS = int(os.environ.get("POSTERS", "40"))
HAND_OFF_EVERY = 0.005  # seconds
TIMEOUT = 10.0  # seconds, for any single wait
POSTERS_PER_PROCESS = 10


def connect():
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=TIMEOUT)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def poster_process(count, until, posted):
    """`count` connections posting long bodies back to back until `until`
    (time.time()); adds the posts answered to `posted`."""
    body = b"urls=" + b"x" * (LONG_BODY - 5)
    request = form_post(body)

    def one():
        done = 0
        while time.time() < until:
            try:
                with connect() as sock:
                    sock.sendall(request)
                    if read_answer(sock) in (200, 400):
                        done += 1
            except (OSError, ProbeError):
                time.sleep(0.01)
        with posted.get_lock():
            posted.value += done

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def hand_offs(seconds):
    """Hand-offs on fresh connections for `seconds`: their times in ms."""
    request = form_post(three_links_body())
    times = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        start = time.perf_counter()
        with connect() as sock:
            sock.sendall(request)
            if read_answer(sock) != 200:
                raise ProbeError("a hand-off was not answered 200")
        times.append((time.perf_counter() - start) * 1000)
        time.sleep(max(0.0, HAND_OFF_EVERY - (time.perf_counter() - start)))
    return times


def round_with_posters(seconds):
    until = time.time() + seconds + 0.5
    posted = multiprocessing.Value("i", 0)
    procs = []
    left = POSTERS
    while left > 0:
        n = min(POSTERS_PER_PROCESS, left)
        procs.append(multiprocessing.Process(target=poster_process, args=(n, until, posted)))
        left -= n
    for p in procs:
        p.start()
    time.sleep(0.5)  # the posts are under way
    try:
        times = hand_offs(seconds)
    finally:
        for p in procs:
            p.join(seconds + TIMEOUT + 5)
            if p.is_alive():
                p.kill()
    return times, posted.value


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build",
                                                                   "vintrale")
    if not os.access(binary, os.X_OK):
        print("no binary at %s (build first)" % binary, file=sys.stderr)
        return 2
    lock = take_port_lock()
    if lock is None:
        return 1
    receiver = subprocess.Popen([binary], stdout=subprocess.PIPE)
    drain = threading.Thread(target=lambda: [None for _ in iter(
        lambda: receiver.stdout.read(1 << 16), b"")], daemon=True)
    drain.start()
    figures = {"A": [], "B": []}
    posted = 0
    try:
        deadline = time.perf_counter() + TIMEOUT
        while not listening_on(PORT):
            if time.perf_counter() > deadline or receiver.poll() is not None:
                raise ProbeError("the receiver does not listen")
            time.sleep(0.01)
        hand_offs(0.5)  # warmed up
        for i in range(ROUNDS):
            kind = "AB"[(i + i // 2) % 2]  # A B B A A B B A ...
            if kind == "A":
                figures["A"] += hand_offs(SECONDS)
            else:
                times, n = round_with_posters(SECONDS)
                figures["B"] += times
                posted += n
    except (ProbeError, OSError) as e:
        print("bench failed: %s" % e, file=sys.stderr)
        return 1
    finally:
        receiver.terminate()
        try:
            receiver.wait(5)
        except subprocess.TimeoutExpired:
            receiver.kill()
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(line.split(":", 1)[1].strip() for line in f
                       if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    print("three-link hand-offs on fresh connections, %s, %d processors" % (cpu, os.cpu_count()))
    for kind, what in (("A", "no load"), ("B", "%d connections posting 10 MiB bodies" % POSTERS)):
        t = figures[kind]
        print("  %-42s %5d hand-offs  p50 %6.2f ms  p99 %6.2f ms  slowest %6.2f ms" %
              (what, len(t), statistics.median(t), percentile(t, 0.99), max(t)))
    print("  long posts answered in the loaded rounds: %d (%.0f MiB/s)" %
          (posted, posted * LONG_BODY / (1 << 20) / (SECONDS * (ROUNDS // 2 or 1))))
    print("  p99 beside long posts / p99 with no load: %.2f" %
          (percentile(figures["B"], 0.99) / percentile(figures["A"], 0.99)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
