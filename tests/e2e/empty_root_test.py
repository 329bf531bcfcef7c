#!/usr/bin/env python3
"""A static receiver runs with nothing else installed.

Usage: empty_root_test.py [--emulator QEMU] PROGRAM
  e.g.  empty_root_test.py build-static/vintrale
        empty_root_test.py --emulator qemu-aarch64-static build-arm64/vintrale

Copies PROGRAM alone into an empty folder and starts it with that folder as
its root (chroot; as a user other than root, inside a user and mount
namespace of its own) and an empty environment: no loader, no /lib, no /etc,
no /dev, no /proc. A program that needs any of them fails here. With
--emulator, the emulator is opened before the change of root and started
from its descriptor, so the root still holds the program alone.

Over loopback it then checks the probe, one plain and one encrypted hand-off
(answers and standard output), that SIGINT ends the program with status 0
and that it wrote nothing to standard error.

Holds /tmp/vintrale-9666.lock while the receiver runs, like every test here
that starts one; every wait is bounded, and the program is ended by its pid
if a check fails.
"""
import argparse
import ctypes
import fcntl
import http.client
import os
import shutil
import signal
import socket
import sys
import tempfile
import time
import urllib.parse

from printed_output import read_new

PORT = 9666
START_SECONDS = 10  # an emulated start on a busy machine
ANSWER_SECONDS = 10
EXIT_SECONDS = 5.0  # the receiver's own deadline is one second
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "crypted")
KEY_SCRIPT = "function f(){ return '31323334353637383930313233343536'; }"
PLAIN_URLS = "https://a.example/x\r\nnot a link\r\n  ftp://b.example/y  \r\n"
PLAIN_OUT = b"https://a.example/x\nftp://b.example/y\n\n"
CRYPTED_OUT = (b"http://example.com/files/archive.part1.rar\n"
               b"https://downloads.example.org/a/b%20c?id=42&x=y\n"
               b"ftp://mirror.example.net:21/pub/file.iso\n\n")
CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000


class Failure(Exception):
    pass


def enter_root(root):
    """In the child: make root the file system root, as root or not."""
    if os.geteuid() != 0:
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
            raise OSError(ctypes.get_errno(), "unshare")
    os.chroot(root)
    os.chdir("/")


def start(root, emulator_fd, out, err):
    """Forks the receiver inside root; returns its pid."""
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
            os.dup2(out, 1)
            os.dup2(err, 2)
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            enter_root(root)
            if emulator_fd is None:
                os.execve("/vintrale", ["/vintrale"], {})
            os.execve(emulator_fd, ["qemu", "/vintrale"], {})
        except BaseException as e:  # anything here must end the child
            os.write(2, f"empty-root: cannot start: {e}\n".encode())
        os._exit(127)
    return pid


def wait_listening(pid):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            raise Failure("the program ended before it listened")
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise Failure(f"not listening on {PORT} after {START_SECONDS} s")


def request(method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=ANSWER_SECONDS)
    try:
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
        conn.request(method, path, body=body, headers=headers)
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


def check(pid, work):
    out_path = os.path.join(work, "stdout")
    wait_listening(pid)

    status, body = request("GET", "/jdcheck.js")
    if (status, body) != (200, b"jdownloader=true; var version='17461';\n"):
        raise Failure(f"probe: {status} {body!r}")

    form = urllib.parse.urlencode({"urls": PLAIN_URLS})
    status, body = request("POST", "/flash/add", form)
    if (status, body) != (200, b"OK\n"):
        raise Failure(f"plain hand-off: {status} {body!r}")
    got = read_new(out_path, 0, len(PLAIN_OUT), ANSWER_SECONDS)
    if got != PLAIN_OUT:
        raise Failure(f"plain hand-off printed {got!r}, not {PLAIN_OUT!r}")

    with open(os.path.join(DATA, "links.zero.b64")) as f:
        crypted = f.read().strip()
    form = urllib.parse.urlencode({"jk": KEY_SCRIPT, "crypted": crypted})
    status, body = request("POST", "/flash/addcrypted2", form)
    if (status, body) != (200, b"OK\n"):
        raise Failure(f"encrypted hand-off: {status} {body!r}")
    got = read_new(out_path, len(PLAIN_OUT), len(CRYPTED_OUT), ANSWER_SECONDS)
    if got != CRYPTED_OUT:
        raise Failure(f"encrypted hand-off printed {got!r}, not {CRYPTED_OUT!r}")

    os.kill(pid, signal.SIGINT)
    deadline = time.monotonic() + EXIT_SECONDS
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            code = os.waitstatus_to_exitcode(status)
            if code != 0:
                raise Failure(f"SIGINT: exit status {code}")
            break
        time.sleep(0.01)
    else:
        raise Failure(f"SIGINT: still running after {EXIT_SECONDS} s")
    with open(os.path.join(work, "stderr"), "rb") as f:
        err = f.read()
    if err:
        raise Failure(f"standard error: {err!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator")
    parser.add_argument("program")
    args = parser.parse_args()
    emulator_fd = None
    if args.emulator:
        emulator = shutil.which(args.emulator) or args.emulator
        emulator_fd = os.open(emulator, os.O_RDONLY)

    work = tempfile.mkdtemp(prefix="vintrale-empty-root.")
    root = os.path.join(work, "root")
    os.mkdir(root)
    shutil.copyfile(args.program, os.path.join(root, "vintrale"))
    os.chmod(os.path.join(root, "vintrale"), 0o555)
    os.chmod(root, 0o555)
    out = os.open(os.path.join(work, "stdout"), os.O_WRONLY | os.O_CREAT, 0o600)
    err = os.open(os.path.join(work, "stderr"), os.O_WRONLY | os.O_CREAT, 0o600)

    lock = os.open("/tmp/vintrale-9666.lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    fcntl.flock(lock, fcntl.LOCK_EX)
    began = time.monotonic()
    pid = start(root, emulator_fd, out, err)
    try:
        check(pid, work)
    except Failure as e:
        print(f"empty-root: {args.program}: {e}", file=sys.stderr)
        with open(os.path.join(work, "stderr"), "rb") as f:
            sys.stderr.write(f.read().decode(errors="replace"))
        return 1
    finally:
        try:
            if os.waitpid(pid, os.WNOHANG) == (0, 0):
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
        except ChildProcessError:
            pass
        os.close(lock)
        os.chmod(root, 0o755)
        shutil.rmtree(work)
    print(f"empty-root: {args.program}: probe, plain and encrypted hand-off, "
          f"SIGINT gives 0, nothing on standard error "
          f"({time.monotonic() - began:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
