#!/usr/bin/env python3
"""The receiver in a real terminal, read off the screen as a person reads it.

Usage: screen_test.py [--console-event HELPER] COMMAND...
  e.g.  screen_test.py build/vintrale
        screen_test.py --console-event build-win/console_event.exe wine64 build-win/vintrale.exe

Runs COMMAND in a tmux pane (a pseudo-terminal, so a Windows build under
Wine writes through Wine's console, not to a pipe), posts links over
loopback and reads what the pane shows: a batch of non-ASCII links
(Cyrillic, CJK, accented Latin) appears as those characters and an invalid
byte as U+FFFD; with port 9666 taken, the "[Error] " line appears and the
receiver stays up; a typed Ctrl+C ends it with status 0 at once.

Ctrl+Break cannot be typed: a terminal has no Break key, and Wine's
console turns only Ctrl+C into a console event. With --console-event, a
helper (tests/e2e/win/console_event.cpp) starts the receiver in the same
console and raises CTRL_BREAK_EVENT there when Enter is typed; a system
that refuses to raise it (Wine 8 does) makes that case a "skip" line.

Holds /tmp/vintrale-9666.lock while a receiver runs, like every test here
that starts one. Uses a tmux server of its own (its socket in a temporary
folder), ended at the end; every wait is bounded.
"""
import fcntl
import http.client
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PORT = 9666
START_SECONDS = 30  # a Wine prefix's first program takes several seconds
SCREEN_SECONDS = 5
# The receiver's own stop deadline is one second; an idle one ends at once.
# The rest is for the terminal, the shell and a busy machine.
EXIT_SECONDS = 2.0

# Links as posted (bytes) and as the screen must show them.
BATCH = [
    ("Cyrillic", "http://пример.испытание/путь?ключ=значение".encode(),
     "http://пример.испытание/путь?ключ=значение"),
    ("CJK", "https://例え.テスト/パス/中文/한국어".encode(),
     "https://例え.テスト/パス/中文/한국어"),
    ("accented Latin", "http://café.example/ñandú/Ærøskøbing/über".encode(),
     "http://café.example/ñandú/Ærøskøbing/über"),
    ("invalid byte", b"http://host.test/bad\xffbyte", "http://host.test/bad\ufffdbyte"),
]
ERROR_PREFIX = "[Error] listen tcp :9666: bind: "


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Pane:
    """One receiver started in a fresh tmux session of a private server."""

    def __init__(self, command, folder):
        self.status_file = os.path.join(folder, "status")
        # A server of its own, its socket in the test's folder, so that it
        # goes with the folder.
        self.socket = os.path.join(folder, "tmux.socket")
        self.env = dict(os.environ, LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        config = os.path.join(folder, "tmux.conf")
        with open(config, "w") as f:
            # Keep the pane, and its last screen, once the receiver ended.
            f.write("set -g remain-on-exit on\n")
        self.config = config
        # The shell only reports the exit status; it catches the terminal's
        # interrupt itself (a trap, reset for the receiver) so that it lives
        # on to write it down.
        report = f'echo "exit=$?" > {shlex.quote(self.status_file)}'
        script = f"trap : INT; {shlex.join(command)}; {report}"
        self.tmux("new-session", "-d", "-x", "200", "-y", "50", "-e", "LC_ALL=C.UTF-8",
                  "sh -c " + shlex.quote(script))

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-S", self.socket, "-f", self.config, *args],
                              env=self.env, check=True, capture_output=True, timeout=10,
                              text=True).stdout

    def screen(self):
        """The lines the pane shows (and any scrolled out of it), joined where wrapped."""
        shown = self.tmux("capture-pane", "-p", "-J", "-S", "-")
        return [line.rstrip() for line in shown.split("\n")]

    def exit_status(self):
        try:
            with open(self.status_file) as f:
                text = f.read().strip()
        except FileNotFoundError:
            return None
        return text if text.startswith("exit=") else None

    def wait_screen(self, found, seconds):
        """Polls the screen until found(lines) is true; the last lines either way."""
        deadline = time.monotonic() + seconds
        while True:
            lines = self.screen()
            if found(lines) or time.monotonic() >= deadline:
                return lines
            time.sleep(0.05)

    def type_key(self, key):
        """Types `key`; the exit status and the seconds it took to come."""
        start = time.monotonic()
        self.tmux("send-keys", key)
        while time.monotonic() - start < EXIT_SECONDS + 3:
            status = self.exit_status()
            if status is not None:
                return status, time.monotonic() - start
            time.sleep(0.01)
        return None, time.monotonic() - start

    def close(self):
        # Ends the pane's processes too (they get SIGHUP) if a check failed.
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env,
                       capture_output=True, timeout=10)


def wait_listening(pane):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline and pane.exit_status() is None:
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def post_links(links):
    body = b"urls=" + b"%0A".join(
        b"".join(b"%%%02X" % c for c in link) for link in links)
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    try:
        connection.request("POST", "/flash/add", body,
                           {"Content-Type": "application/x-www-form-urlencoded"})
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def check_ctrl_c_ends(pane, figures):
    status, seconds = pane.type_key("C-c")
    figures.append(f"Ctrl+C to exit {seconds * 1000:.0f} ms")
    check(status == "exit=0", f"after Ctrl+C: {status or 'still running'} ({seconds:.2f} s)")
    check(seconds <= EXIT_SECONDS, f"Ctrl+C took {seconds:.2f} s to end it")


def batch_shows_its_characters(command, folder, figures):
    pane = Pane(command, folder)
    try:
        check(wait_listening(pane), "the receiver never listened")
        status, body = post_links([sent for _, sent, _ in BATCH])
        check((status, body) == (200, b"OK\n"), f"the post was answered {status} {body!r}")
        shown = [line for _, _, line in BATCH]

        def batch_at(lines):
            for i in range(len(lines) - len(shown)):
                if lines[i:i + len(shown) + 1] == shown + [""]:
                    return i
            return None

        lines = pane.wait_screen(lambda lines: batch_at(lines) is not None, SCREEN_SECONDS)
        missing = [what for what, _, line in BATCH if line not in lines]
        check(not missing and batch_at(lines) is not None,
              f"the screen lacks {missing or 'the batch in order with its empty line'}:\n"
              + "\n".join(lines))
        check_ctrl_c_ends(pane, figures)
    finally:
        pane.close()


def taken_port_shows_the_error_line(command, folder, figures):
    holder = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    try:
        holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        # Binds past earlier tests' connections in TIME_WAIT; the receiver,
        # which does not ask for that, is still refused.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("::", PORT))
        holder.listen()
        pane = Pane(command, folder)
        try:
            lines = pane.wait_screen(
                lambda lines: any(line.startswith(ERROR_PREFIX) for line in lines), START_SECONDS)
            errors = [line for line in lines if line.startswith("[Error]")]
            check(len(errors) == 1 and errors[0].startswith(ERROR_PREFIX)
                  and len(errors[0]) > len(ERROR_PREFIX),
                  "the screen does not show one error line:\n" + "\n".join(lines))
            time.sleep(0.5)
            ended = pane.exit_status()
            check(ended is None, f"the receiver ended by itself: {ended}")
            check_ctrl_c_ends(pane, figures)
        finally:
            pane.close()
    finally:
        holder.close()


def windows_path(path):
    """The path as a program under Wine names it (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def ctrl_break_ends(command, folder, figures, helper):
    runner, program = command[:-1], command[-1]
    pane = Pane(runner + [helper, "1", windows_path(program)], folder)
    try:
        check(wait_listening(pane), "the receiver never listened")
        status, seconds = pane.type_key("Enter")
        if status == "exit=125":
            said = [line for line in pane.screen() if line.startswith("console_event:")]
            raise Skip("this system does not raise CTRL_BREAK_EVENT: " + " ".join(said))
        figures.append(f"Ctrl+Break to exit {seconds * 1000:.0f} ms")
        check(status == "exit=0", f"after Ctrl+Break: {status or 'still running'}")
        check(seconds <= EXIT_SECONDS, f"Ctrl+Break took {seconds:.2f} s to end it")
    finally:
        pane.close()


CASES = [
    ("a batch of non-ASCII links and an invalid byte show as characters",
     batch_shows_its_characters),
    ("a taken port shows the [Error] line, and the receiver waits for Ctrl+C",
     taken_port_shows_the_error_line),
]


def main():
    command = sys.argv[1:]
    cases = list(CASES)
    if command[:1] == ["--console-event"] and len(command) > 2:
        helper = command[1]
        command = command[2:]
        cases.append(("Ctrl+Break ends it with status 0",
                      lambda command, folder, figures: ctrl_break_ends(command, folder, figures,
                                                                      helper)))
    if not command:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("tmux") is None:
        print("screen_test: tmux is missing (scripts/install-deps.sh test)", file=sys.stderr)
        return 1
    lock = os.open("/tmp/vintrale-9666.lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    failed = 0
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for name, case in cases:
            figures = []
            folder = tempfile.mkdtemp(prefix="vintrale-screen.")
            try:
                case(command, folder, figures)
                print(f"ok    {name} ({', '.join(figures)})", flush=True)
            except Skip as skip:
                print(f"skip  {name}: {skip}", flush=True)
            except Failure as failure:
                failed += 1
                print(f"FAIL  {name}: {failure}", flush=True)
            finally:
                shutil.rmtree(folder, ignore_errors=True)
    finally:
        os.close(lock)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
