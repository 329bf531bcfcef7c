#!/bin/sh
# scripts/install-deps.sh as a user other than root meets it, with Debian's
# tools replaced by stand-ins that record what they are asked to do:
#  - without sudo, with packages missing: it names them and the command that
#    installs them as root (su -c 'make deps', or the set's make target),
#    changes nothing (no apt-get, no dpkg --add-architecture, no sudo) and
#    exits non-zero;
#  - without sudo, with nothing missing: it exits 0 (make run goes on);
#  - with sudo: it installs the missing packages through it.
# As root, the cases run as the user nobody.
#   sh scripts/test-install-deps.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

fail() {
  echo "FAIL  test-install-deps: $*" >&2
  exit 1
}

# A folder of the commands the script may call: the real ones it only reads
# with, stand-ins for those that change the machine. Each stand-in writes its
# name and arguments to the log.
tools="$work/bin"
mkdir "$tools"
for tool in id sort grep sed dirname cat; do
  ln -s "$(command -v "$tool")" "$tools/$tool"
done
stand_in() {
  printf '#!/bin/sh\n%s\necho "%s $*" >> "%s/log"\n' "${2:-}" "$1" "$work" > "$tools/$1"
  chmod 755 "$tools/$1"
}
stand_in apt-get
stand_in dpkg '[ "$1" != --print-foreign-architectures ] || exit 0'
# dpkg-query only reads, so it is not logged: it answers from
# $work/installed, which says "all" or nothing.
printf '#!/bin/sh\n[ -s "%s/installed" ] && printf "install ok installed"\nexit 0\n' "$work" > "$tools/dpkg-query"
chmod 755 "$tools/dpkg-query"

as_user() {
  if [ "$(id -u)" = 0 ]; then
    chown -R nobody "$work"
    setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env -- \
      env PATH="$tools" HOME="$work" "$@"
  else
    env PATH="$tools" HOME="$work" "$@"
  fi
}

# case: sets|installed|sudo|exit status|advice on standard error
while IFS='|' read -r sets installed sudo want_status advice; do
  : > "$work/log"
  printf '%s' "$installed" > "$work/installed"
  rm -f "$tools/sudo"
  [ "$sudo" = no ] || stand_in sudo
  status=0
  # shellcheck disable=SC2086
  as_user /bin/sh "$root/scripts/install-deps.sh" $sets > "$work/out" 2> "$work/err" || status=$?
  what="install-deps.sh $sets (installed: ${installed:-none}, sudo: $sudo)"
  [ "$status" = "$want_status" ] || fail "$what exited $status: $(cat "$work/err")"
  if [ -n "$advice" ]; then
    grep -qF "$advice" "$work/err" || fail "$what did not say \"$advice\": $(cat "$work/err")"
    grep -qF "install sudo" "$work/err" || fail "$what did not offer installing sudo"
    [ ! -s "$work/log" ] || fail "$what changed the machine: $(cat "$work/log")"
    [ ! -s "$work/out" ] || fail "$what printed on standard output: $(cat "$work/out")"
  fi
  if [ "$sudo" = yes ]; then
    grep -q '^sudo apt-get .* install ' "$work/log" || fail "$what did not install through sudo: $(cat "$work/log")"
  fi
done << 'EOF'
||no|1|su -c 'make deps'
test||no|1|su -c 'make deps-test'
release||no|1|su -c 'make deps-release'
zip deb||no|1|su -c 'sh scripts/install-deps.sh zip deb'
|all|no|0|
||yes|0|
EOF
echo "ok    test-install-deps: without sudo it says what to do and changes nothing; with sudo it installs"
