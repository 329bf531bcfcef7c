#!/usr/bin/env python3
"""Who can hand links over, and the firewall rule of the guide that keeps it
to the machine itself.

Usage: network_test.py PROGRAM
  e.g.  network_test.py build/vintrale

Moves itself into a network namespace of its own (as a user other than
root, inside a user namespace of its own as well) and makes a second one,
the other machine, joined to it by a veth pair: 169.254.96.1 and fe80::96:1
here, 169.254.96.2 and fe80::96:2 there, on a link that only these two
namespaces see. Nothing it sends reaches any other network. PROGRAM runs in
the test's namespace, so it meets no other receiver on port 9666 and needs
no port lock.

Hand-offs from the other namespace to the receiver's link addresses are
printed and answered. Then, with the nftables rule of README.md loaded in
the receiver's namespace, they are refused at once (a TCP reset: the client
sees "connection refused", as from a port that nothing listens on, and no
timeout) and nothing of them is printed, while hand-offs over loopback, and
from inside to the receiver's own link address, are still printed. The rule
is read from README.md and must stand byte for byte in the manual page too.
Finally SIGINT ends the receiver with status 0, nothing on standard error.

Skips, saying why, where the system lets it make no namespace or no veth
pair. Every wait is bounded and the whole test is limited to TOTAL_SECONDS.
Whatever way it ends, the receiver and the other namespace end with it (the
parent-death signal covers even SIGKILL), and both namespaces, the veth
pair and the rule go with them: nothing is made outside them.
"""
import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

from printed_output import read_new

PORT = 9666
TOTAL_SECONDS = 60
START_SECONDS = 10
CONNECT_SECONDS = 3.0  # what a dropped connection would wait
REFUSED_SECONDS = 1.0  # a reset comes back within this, even on a busy machine
ANSWER_SECONDS = 5.0
EXIT_SECONDS = 5.0  # the receiver's own deadline is one second
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

HERE, THERE = "vtr-here", "vtr-there"  # the two ends of the veth pair
HERE_V4, THERE_V4 = "169.254.96.1", "169.254.96.2"
HERE_V6, THERE_V6 = "fe80::96:1", "fe80::96:2"

CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000
PR_SET_PDEATHSIG = 1
libc = ctypes.CDLL(None, use_errno=True)


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check_os(result, what):
    if result != 0:
        code = ctypes.get_errno()
        raise OSError(code, f"{what}: {os.strerror(code)}")


def die_with_parent():
    """In a child: SIGKILL when the test ends, however it ends."""
    check_os(libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL), "prctl")


def run(command, netns=None):
    """Runs an ip or nft command here, or in the namespace of the descriptor netns."""
    def enter():
        if netns is not None:
            check_os(libc.setns(netns, CLONE_NEWNET), "setns")
    done = subprocess.run(command, preexec_fn=enter, capture_output=True, text=True,
                          timeout=10, check=False)
    if done.returncode != 0:
        raise Failure(f"{' '.join(command)}: {done.stderr.strip()}")


def documented_rule():
    """The nftables rule as README.md shows it, which the manual page must show as well."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = [block for block in re.findall(r"^```[^\n]*\n(.*?)^```$", f.read(), re.M | re.S)
                  if block.startswith("table ")]
    with open(os.path.join(ROOT, "docs", "vintrale.1"), encoding="utf-8") as f:
        manual = [block for block in re.findall(r"^\.nf\n(.*?)^\.fi$", f.read(), re.M | re.S)
                  if block.startswith("table ")]
    if len(readme) != 1 or len(manual) != 1:
        raise Failure(f"README.md shows {len(readme)} nftables tables and the manual page "
                      f"{len(manual)}, not one each")
    if readme != manual:
        raise Failure(f"the manual page's rule {manual[0]!r} is not README.md's {readme[0]!r}")
    return readme[0]


def enter_own_namespace():
    """Moves this process into a new network namespace, with lo up."""
    attempts = [("as root", CLONE_NEWNET)] if os.geteuid() == 0 else []
    attempts.append(("in a user namespace", CLONE_NEWUSER | CLONE_NEWNET))
    uid, gid = os.geteuid(), os.getegid()
    said = []
    for how, flags in attempts:
        if libc.unshare(flags) == 0:
            break
        said.append(f"{how}: {os.strerror(ctypes.get_errno())}")
    else:
        raise Skip(f"this system makes no network namespace here ({'; '.join(said)})")
    if flags & CLONE_NEWUSER:
        for name, text in (("setgroups", "deny"), ("uid_map", f"0 {uid} 1"),
                           ("gid_map", f"0 {gid} 1")):
            with open(f"/proc/self/{name}", "w", encoding="ascii") as f:
                f.write(text)
    run(["ip", "link", "set", "lo", "up"])


def start_other_namespace():
    """Forks a process that holds a second network namespace until the test ends.

    Returns its pid, the descriptor whose closing ends it, and a descriptor
    of its namespace."""
    ready_r, ready_w = os.pipe()
    hold_r, hold_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(ready_r)
            os.close(hold_w)
            die_with_parent()
            check_os(libc.unshare(CLONE_NEWNET), "unshare")
            os.write(ready_w, b"ok")
            os.read(hold_r, 1)  # end of file: the test is done
        except BaseException as e:  # anything here must end the child
            os.write(ready_w, str(e).encode())
        os._exit(0)
    os.close(ready_w)
    os.close(hold_r)
    said = os.read(ready_r, 1000).decode()
    os.close(ready_r)
    if said != "ok":
        os.close(hold_w)
        os.waitpid(pid, 0)
        raise Skip(f"this system makes no second network namespace here ({said})")
    return pid, hold_w, os.open(f"/proc/{pid}/ns/net", os.O_RDONLY | os.O_CLOEXEC)


def join(holder, there_ns, ipv6):
    """The veth pair between this namespace and that of holder (there_ns), with
    the link addresses."""
    try:
        run(["ip", "link", "add", HERE, "type", "veth", "peer", "name", THERE,
             "netns", str(holder)])
    except Failure as e:
        raise Skip(f"this system makes no veth pair here ({e})") from e
    for device, v4, v6, netns in ((HERE, HERE_V4, HERE_V6, None),
                                  (THERE, THERE_V4, THERE_V6, there_ns)):
        run(["ip", "address", "add", f"{v4}/24", "dev", device], netns)
        if ipv6:
            # nodad: usable at once, not after duplicate address detection.
            run(["ip", "address", "add", f"{v6}/64", "dev", device, "nodad"], netns)
        run(["ip", "link", "set", device, "up"], netns)
    run(["ip", "link", "set", "lo", "up"], there_ns)


def exchange(address, device, links):
    """Posts links as a form to address on PORT; what the client saw, as a list."""
    if ":" in address:
        scope = socket.if_nametoindex(device) if address.startswith("fe80:") else 0
        target, host = (address, PORT, 0, scope), f"[{address}]:{PORT}"
        sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    else:
        target, host = (address, PORT), f"{address}:{PORT}"
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    with sock:
        sock.settimeout(CONNECT_SECONDS)
        began = time.monotonic()
        try:
            sock.connect(target)
        except ConnectionRefusedError:
            return ["refused", time.monotonic() - began]
        except socket.timeout:
            return ["timed out", time.monotonic() - began]
        body = urllib.parse.urlencode({"urls": "\n".join(links)}).encode()
        sock.settimeout(ANSWER_SECONDS)
        sock.sendall(b"POST /flash/add HTTP/1.1\r\nHost: " + host.encode() +
                     b"\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     b"Connection: close\r\nContent-Length: " + str(len(body)).encode() +
                     b"\r\n\r\n" + body)
        answer = b""
        while chunk := sock.recv(65536):
            answer += chunk
    head, _, content = answer.partition(b"\r\n\r\n")
    return ["answered", head.split(b" ", 2)[1].decode(), content.decode(errors="replace")]


def hand_off(address, device, links, netns):
    """exchange() in a child, in the namespace of the descriptor netns if given."""
    result_r, result_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(result_r)
            die_with_parent()
            if netns is not None:
                check_os(libc.setns(netns, CLONE_NEWNET), "setns")
            result = exchange(address, device, links)
        except BaseException as e:  # anything here must end the child
            result = ["failed", repr(e)]
        os.write(result_w, json.dumps(result).encode())
        os._exit(0)
    os.close(result_w)
    said = b""
    try:
        ready, _, _ = select.select([result_r], [], [], CONNECT_SECONDS + ANSWER_SECONDS + 2)
        said = os.read(result_r, 65536) if ready else b""
    finally:
        os.close(result_r)
        if not said:
            os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    return json.loads(said) if said else ["failed", "no result in time"]


# (what, from the other namespace?, address, device for a link-local scope)
THERE_OVER_V4 = ("from the other namespace to 169.254.96.1", True, HERE_V4, None)
THERE_OVER_V6 = ("from the other namespace to fe80::96:1", True, HERE_V6, THERE)
LOOPBACK_V4 = ("over loopback to 127.0.0.1", False, "127.0.0.1", None)
LOOPBACK_V6 = ("over loopback to ::1", False, "::1", None)
HERE_TO_OWN_LINK = ("from inside to its own 169.254.96.1", False, HERE_V4, None)

# Each phase: whether the rule is loaded first, then (hand-off, what it must give).
PHASES = [
    (False, [(THERE_OVER_V4, "printed"), (THERE_OVER_V6, "printed"), (LOOPBACK_V4, "printed")]),
    # The rule refuses every connection to the port that comes from elsewhere;
    # what the machine sends itself goes over loopback, whatever its address.
    (True, [(THERE_OVER_V4, "refused"), (THERE_OVER_V6, "refused"), (LOOPBACK_V4, "printed"),
            (LOOPBACK_V6, "printed"), (HERE_TO_OWN_LINK, "printed")]),
]


class Receiver:
    """PROGRAM running here, its standard output and error in files of work."""

    def __init__(self, program, work):
        self.out_path = os.path.join(work, "stdout")
        self.err_path = os.path.join(work, "stderr")
        self.printed = 0  # bytes of standard output checked so far
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([program], stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=err, preexec_fn=self.prepare)

    @staticmethod
    def prepare():
        """In the receiver's process: it ends with the test; SIGINT as a user sends it."""
        die_with_parent()
        signal.signal(signal.SIGINT, signal.SIG_DFL)

    def wait_listening(self):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Failure("the receiver ended before it listened")
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        raise Failure(f"not listening on {PORT} after {START_SECONDS} s")

    def expect_printed(self, what, batch):
        got = read_new(self.out_path, self.printed, len(batch), ANSWER_SECONDS)
        if got != batch:
            raise Failure(f"{what}: printed {got!r}, not {batch!r}")
        self.printed += len(batch)

    def stop(self):
        """SIGINT: status 0, and nothing printed or said beyond what was checked."""
        self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(EXIT_SECONDS)
        except subprocess.TimeoutExpired as e:
            raise Failure(f"SIGINT: still running after {EXIT_SECONDS} s") from e
        if status != 0:
            raise Failure(f"SIGINT: exit status {status}")
        with open(self.out_path, "rb") as f:
            extra = f.read()[self.printed:]
        if extra:
            raise Failure(f"printed beyond the hand-offs that got through: {extra!r}")
        with open(self.err_path, "rb") as f:
            said = f.read()
        if said:
            raise Failure(f"standard error: {said!r}")

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def check_hand_off(receiver, number, case, want, there_ns):
    what, from_there, address, device = case
    links = [f"https://case{number}.example/{urllib.parse.quote(what)}"]
    result = hand_off(address, device, links, there_ns if from_there else None)
    if want == "printed":
        if result != ["answered", "200", "OK\n"]:
            raise Failure(f"{what}: the client saw {result}, not an answer 200 OK")
        receiver.expect_printed(what, "".join(link + "\n" for link in links).encode() + b"\n")
        return f"{what}: printed and answered"
    if result[0] != "refused" or result[1] > REFUSED_SECONDS:
        raise Failure(f"{what}: the client saw {result}, not a connection refused "
                      f"within {REFUSED_SECONDS} s")
    return f"{what}: connection refused after {result[1] * 1000:.1f} ms"


def check(program, work, there_ns, ipv6):
    rule_path = os.path.join(work, "vintrale.nft")
    with open(rule_path, "w", encoding="utf-8") as f:
        f.write(documented_rule())
    receiver = Receiver(program, work)
    try:
        receiver.wait_listening()
        number = 0
        for load_rule, cases in PHASES:
            if load_rule:
                run(["nft", "-f", rule_path])
                print("ok    the README's rule loaded in the receiver's namespace", flush=True)
            for case, want in cases:
                number += 1
                if ":" in case[2] and not ipv6:
                    print(f"skip  {case[0]}: this system has no IPv6", flush=True)
                    continue
                print("ok    " + check_hand_off(receiver, number, case, want, there_ns),
                      flush=True)
        receiver.stop()
    finally:
        receiver.end()


def on_alarm(signum, frame):
    raise Failure(f"not done after {TOTAL_SECONDS} s")


def on_termination(signum, frame):
    raise SystemExit(128 + signum)  # through the clean-up


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    for tool in ("ip", "nft"):
        if shutil.which(tool) is None:
            print(f"network_test: {tool} is missing (scripts/install-deps.sh test)",
                  file=sys.stderr)
            return 1
    signal.signal(signal.SIGALRM, on_alarm)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, on_termination)
    signal.alarm(TOTAL_SECONDS)
    began = time.monotonic()
    work = tempfile.mkdtemp(prefix="vintrale-network.")
    holder = hold = there_ns = None
    try:
        enter_own_namespace()
        holder, hold, there_ns = start_other_namespace()
        ipv6 = os.path.exists("/proc/sys/net/ipv6")
        join(holder, there_ns, ipv6)
        check(program, work, there_ns, ipv6)
    except Skip as skip:
        print(f"skip  network_test: {skip}", flush=True)
        return 0
    except Failure as failure:
        print(f"FAIL  network_test: {failure}", flush=True)
        return 1
    finally:
        signal.alarm(0)
        if there_ns is not None:
            os.close(there_ns)
        if hold is not None:
            os.close(hold)  # the other namespace ends, and the veth pair with it
            os.waitpid(holder, 0)
        shutil.rmtree(work, ignore_errors=True)
    print(f"network_test: done ({time.monotonic() - began:.2f} s)", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
