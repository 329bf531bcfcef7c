#!/bin/sh
# What the receiver built in BUILD_DIR takes in from outside this tree, and
# the notices that must travel with it. Relinks the receiver with a link map
# (the build's own output is left alone) and reads from the map every static
# library member and object file the link used.
#   scripts/notices.sh BUILD_DIR          the notice names, one a line, sorted
#   scripts/notices.sh --files BUILD_DIR  the file names (libcrypto.a, crti.o, ...)
# Either way it fails, naming the file, when the link takes in something
# that docs/licenses/linked.txt does not list.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mode=notices
if [ "${1:-}" = "--files" ]; then mode=files; shift; fi
build=$(cd "${1:?usage: $0 [--files] BUILD_DIR}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The last command ninja would run for the receiver is its link.
link=$(ninja -C "$build" -t commands vintrale | tail -n 1)
case "$link" in
  *" -o vintrale "* | *" -o vintrale.exe "*) ;;
  *) echo "notices: no link of vintrale in $build" >&2; exit 1 ;;
esac
link=${link#": && "}
link=${link%" && :"}
link=$(printf '%s\n' "$link" | sed "s| -o vintrale[.exe]* | -o $tmp/vintrale |;
  s|--out-implib,[^ ,]*|--out-implib,$tmp/implib.a|")
(cd "$build" && eval "$link -Wl,-Map=$tmp/map") >&2

# Archive members are listed as /path/libfoo.a(member.o); loaded objects as
# "LOAD /path/file.o". Relative paths are this build's own.
{
  sed -n 's|^\(/[^ (]*\.a\)(.*|\1|p' "$tmp/map"
  sed -n 's|^LOAD \(/[^ ]*\.o\)$|\1|p' "$tmp/map"
} | sed 's|.*/||' | sort -u > "$tmp/files"
awk 'NR == FNR { if ($0 !~ /^#/ && NF >= 2) notice[$1] = $2; next }
     !($1 in notice) { print "notices: " $1 " is linked in but has no notice in docs/licenses/linked.txt" > "/dev/stderr"; bad = 1; next }
     { print notice[$1] }
     END { exit bad }' "$root/docs/licenses/linked.txt" "$tmp/files" > "$tmp/notices"
if [ "$mode" = files ]; then
  cat "$tmp/files"
else
  sort -u "$tmp/notices"
fi
