#!/bin/bash
# The README's first command on a machine where nothing was installed by hand:
# makes a pristine Debian 12 root with mmdebstrap, clones the last commit of
# this checkout into it (uncommitted changes are not part of the check) and,
# as root in that root, runs
#   1. with the network: `make deps`, the install step of `make run`;
#   2. in a network namespace of its own (loopback only, so it never meets
#      another receiver on port 9666): `make run` itself, from another folder
#      (`make -s -C /root/project run`), which then finds nothing to install,
#      builds the receiver and serves.
# From inside the root, with bash's /dev/tcp (a fresh machine has no curl or
# Python), it checks that the probe answers, that a hand-off of three lines
# prints its two links byte for byte, and nothing else, on make's standard
# output, and that SIGINT ends `make run` with status 0. Before both, as a
# user other than root on that machine without sudo, `make run` must stop
# with the advice to install as root (su -c 'make deps') and install
# nothing. Prints how long each step took.
#   scripts/check-fresh-machine.sh              the check (as root; about 3 minutes)
#   scripts/check-fresh-machine.sh --make-test  the README's second command instead: with the
#       network, `make deps-test` and the browser tests' `npm ci`; then, in a network namespace
#       of its own, `make test` itself (an hour or more; not part of make test: run it before
#       a change of dependencies)
# Needs root, mmdebstrap and unshare; without them it says so and skips.
set -eu
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."

# ---- inside the root, in its own network namespace -------------------------
if [ "${1:-}" = "--serve-inside" ]; then
  # From another folder, as the README gives it: make -s -C, so that make's
  # own directory lines stay off standard output.
  cd /
  port=9666
  out=/tmp/make-run.out
  err=/tmp/make-run.err
  make -s -C /root/project run > "$out" 2> "$err" &
  make_pid=$!
  # The receiver that make started. The root runs in a process namespace of
  # its own, so the only process of that name is this one.
  receiver_pid() {
    for proc in /proc/[0-9]*; do
      if [ "$(cat "$proc/comm" 2> /dev/null)" = vintrale ]; then echo "${proc#/proc/}"; fi
    done
  }
  fail() {
    echo "check-fresh-machine: $*" >&2
    echo "--- make run's standard error (last lines):" >&2
    tail -n 30 "$err" >&2
    for pid in $(receiver_pid) "$make_pid"; do kill -KILL "$pid" 2> /dev/null || true; done
    exit 1
  }
  # One exchange over a fresh connection; the answer, whole, on standard
  # output, and a "." after it, so that $(...) keeps its last line feed.
  exchange() {
    exec 3<> "/dev/tcp/127.0.0.1/$port" || return 1
    printf '%s' "$1" >&3
    timeout 10 cat <&3
    exec 3<&-
    printf .
  }
  # The build runs first; the port opens once the receiver listens.
  started=$(date +%s)
  until (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; do
    kill -0 "$make_pid" 2> /dev/null || fail "make run ended before the receiver listened"
    [ $(($(date +%s) - started)) -lt 900 ] || fail "the receiver did not listen within 900 s"
    sleep 0.2
  done
  echo "build and start in the root: $(($(date +%s) - started)) s" >&2

  crlf=$'\r\n'
  probe=$(exchange "GET /jdcheck.js HTTP/1.1${crlf}Host: 127.0.0.1:$port${crlf}Connection: close${crlf}${crlf}")
  case "$probe" in
    "HTTP/1.1 200 OK${crlf}"*"${crlf}${crlf}jdownloader=true; var version='17461';"$'\n.') ;;
    *) fail "the probe answered: $probe" ;;
  esac

  body='urls=https%3A%2F%2Fexample.com%2Ffiles%2Fpart1.zip%0D%0Anot+a+link%0D%0Ahttps%3A%2F%2Fexample.com%2Ffiles%2Fpart2.zip'
  answer=$(exchange "POST /flash/add HTTP/1.1${crlf}Host: 127.0.0.1:$port${crlf}Content-Type: application/x-www-form-urlencoded${crlf}Content-Length: ${#body}${crlf}Connection: close${crlf}${crlf}$body")
  case "$answer" in
    "HTTP/1.1 200 OK${crlf}"*"${crlf}${crlf}OK"$'\n.') ;;
    *) fail "the hand-off answered: $answer" ;;
  esac
  printf 'https://example.com/files/part1.zip\nhttps://example.com/files/part2.zip\n\n' > /tmp/expected
  cmp /tmp/expected "$out" || fail "standard output is not the two links and the empty line: $(od -c "$out")"

  # Ctrl+C as a terminal sends it reaches the receiver; make passes its status on.
  receiver=$(receiver_pid)
  [ -n "$receiver" ] || fail "no receiver process found"
  kill -INT "$receiver"
  status=0
  wait "$make_pid" || status=$?
  [ "$status" = 0 ] || fail "make run ended with status $status after SIGINT"
  echo "probe, hand-off and SIGINT: as expected" >&2
  exit 0
fi

# ---- outside: the root, the clone, the two steps -------------------------------
skip() {
  echo "check-fresh-machine: skipped: $*" >&2
  exit 0
}
mode=run
[ "${1:-}" = --make-test ] && mode=test
# make test inside a fresh root runs this check too: a root within the root
# adds nothing, and there is no network there to make it with.
[ -z "${VINTRALE_FRESH_ROOT:-}" ] || skip "already inside a fresh root"
[ "$(id -u)" = 0 ] || skip "needs root (mmdebstrap, chroot, namespaces)"
command -v mmdebstrap > /dev/null || skip "mmdebstrap is missing (scripts/install-deps.sh test)"
unshare -m -p -f -n true 2> /dev/null || skip "no mount, process and network namespaces can be made here"

work=$(mktemp -d "${TMPDIR:-/tmp}/vintrale-fresh.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
elapsed() { echo "$(($(date +%s) - $1)) s"; }

t=$(date +%s)
mmdebstrap --quiet --variant=apt --include=ca-certificates,git,make bookworm "$root" > "$work/mmdebstrap.log" 2>&1 ||
  { cat "$work/mmdebstrap.log" >&2; exit 1; }
echo "pristine Debian 12 root: $(elapsed "$t")" >&2
git clone --quiet --no-hardlinks "$PWD" "$root/root/project"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# This very script serves inside, so that the check is the one run here.
cp "$script" "$root/root/check-fresh-machine.sh"

# Runs a command as root in the root: /proc, /sys and /dev as a machine has
# them, a clean environment (but for VINTRALE_FRESH_ROOT and, for npm, the
# machine's certificate authorities, whose file is bound over the root's). The mounts live in a mount
# namespace of the command's own and vanish with it; its processes live in a
# process namespace of their own, so they see none of the machine's, and
# whatever is left of them ends with it. UNSHARE_NET=1 gives it a network
# namespace of its own with loopback up.
in_root() {
  net=""
  [ -z "${UNSHARE_NET:-}" ] || net="-n"
  # shellcheck disable=SC2016
  unshare -m -p -f $net --propagation private sh -c '
    set -e
    root=$1; shift
    [ -z "$UNSHARE_NET" ] || ip link set lo up
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    ca=/etc/ssl/certs/ca-certificates.crt
    [ ! -f "$ca" ] || mount --bind "$ca" "$root$ca"
    exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 VINTRALE_FRESH_ROOT=1 NODE_EXTRA_CA_CERTS=$ca "$@"' in-root "$root" "$@"
}

if [ "$mode" = test ]; then
  t=$(date +%s)
  in_root bash -c 'cd /root/project && make deps-test && cd tests/browser &&
    PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund' \
    > "$work/deps.log" 2>&1 ||
    { tail -n 40 "$work/deps.log" >&2; echo "check-fresh-machine: installing failed in the root" >&2; exit 1; }
  echo "make test's install step and npm ci in the root: $(elapsed "$t")" >&2
  t=$(date +%s)
  status=0
  UNSHARE_NET=1 in_root bash -c 'cd /root/project && make test' > "$work/test.log" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    kept="${TMPDIR:-/tmp}/vintrale-fresh-make-test.log"
    cp "$work/test.log" "$kept"
    tail -n 60 "$work/test.log" >&2
    echo "check-fresh-machine: make test failed in the root (status $status); its log: $kept" >&2
    exit 1
  fi
  echo "make test in the root: $(elapsed "$t")" >&2
  echo "check-fresh-machine: make test works on a fresh Debian 12 root" >&2
  exit 0
fi

# A user other than root, on a machine without sudo: told what to do, and
# nothing installed.
status=0
in_root sh -c 'useradd -m newcomer && git clone --quiet /root/project /home/newcomer/project &&
  chown -R newcomer: /home/newcomer/project &&
  su newcomer -c "cd ~/project && make run"' > "$work/newcomer.log" 2>&1 || status=$?
if [ "$status" = 0 ] || ! grep -qF "su -c 'make deps'" "$work/newcomer.log"; then
  cat "$work/newcomer.log" >&2
  echo "check-fresh-machine: make run as a user without sudo did not stop with the advice" >&2
  exit 1
fi
! in_root dpkg-query -W -f='${Status}' g++ 2> /dev/null | grep -q "install ok installed" ||
  { echo "check-fresh-machine: make run without sudo installed g++" >&2; exit 1; }
echo "make run as a user without sudo: stopped with the advice, installed nothing" >&2

t=$(date +%s)
in_root bash -c 'cd /root/project && make deps' > "$work/deps.log" 2>&1 ||
  { tail -n 40 "$work/deps.log" >&2; echo "check-fresh-machine: make deps failed in the root" >&2; exit 1; }
echo "make run's install step (make deps) in the root: $(elapsed "$t")" >&2

t=$(date +%s)
UNSHARE_NET=1 in_root bash /root/check-fresh-machine.sh --serve-inside
echo "make run in the root, served and stopped: $(elapsed "$t")" >&2
echo "check-fresh-machine: make run works on a fresh Debian 12 root" >&2
