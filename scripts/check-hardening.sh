#!/bin/sh
# Reads the built receivers and fails when a hardening property is missing
# (cmake/hardening.cmake sets them).
#   scripts/check-hardening.sh [BUILD_DIR [WINDOWS_BUILD_DIR [STATIC_BUILD_DIR...]]]
#                              (build, build-win, and no static build)
#   scripts/check-hardening.sh --shipped TARBALL...   the programs of Linux tarballs
# Linux, the binary: position-independent, relocations read-only after start
# and bound at start, a stack that is not executable, stack protector and
# fortified functions in use. Our own objects: built with every flag, and
# carrying the control-flow property (IBT/SHSTK on x86-64, BTI/PAC on
# aarch64; the binary cannot: Debian 12's glibc start files lack it).
# A static build's program also has no interpreter and needs no library;
# the stripped program a tarball ships is read for the same header
# properties (its symbols are gone; its build's program stands for them).
# Windows: ASLR with high entropy and NX in the PE header, and no link time
# stamp.
set -eu
cd "$(dirname "$0")/.."
failed=0
fail() {
  echo "check-hardening: $*" >&2
  failed=1
}
has() {  # has WHAT TEXT PATTERN
  printf '%s\n' "$2" | grep -Eq -- "$3" || fail "$1"
}

# The program headers and dynamic section: what the loader (or a static
# PIE's own start code) applies.
headers() {  # headers BIN
  has "$1: not a position-independent executable" "$(readelf -hW "$1")" 'Type: +DYN'
  has "$1: not marked PIE" "$(readelf -dW "$1")" 'FLAGS_1.*PIE'
  has "$1: no RELRO segment" "$(readelf -lW "$1")" 'GNU_RELRO'
  has "$1: symbols not bound at start (-z now)" "$(readelf -dW "$1")" 'FLAGS\).*BIND_NOW'
  has "$1: executable or missing stack segment" "$(readelf -lW "$1")" 'GNU_STACK( +0x[0-9a-f]+){5} RW '
}
static() {  # static BIN
  if readelf -lW "$1" | grep -q 'INTERP'; then fail "$1: has an interpreter, not static"; fi
  if readelf -dW "$1" | grep -q '(NEEDED)'; then fail "$1: needs shared libraries"; fi
}

# BUILD_DIR's receiver and our objects in it; the symbols are read from the
# dynamic table, or for a static program from the full one.
build_dir() {  # build_dir BUILD_DIR dynamic|static
  bin="$1/vintrale"
  headers "$bin"
  if [ "$2" = static ]; then
    static "$bin"
    symbols=$(readelf -sW "$bin")
  else
    symbols=$(readelf --dyn-syms -W "$bin")
  fi
  has "$bin: no stack protector" "$symbols" ' __stack_chk_fail(@|$)'
  has "$bin: no fortified functions" "$symbols" ' __[a-z]+_chk(@|$)'

  # The architecture's control-flow protection: its flag and its property.
  case "$(readelf -hW "$bin")" in
    *AArch64*) cf_flag=-mbranch-protection=standard cf_note='AArch64 feature: BTI, PAC' ;;
    *) cf_flag=-fcf-protection cf_note='x86 feature: IBT, SHSTK' ;;
  esac
  # Our own objects: those compiled from src/, as the compile database names
  # them, whatever the targets are called.
  objects=$(python3 - "$1/compile_commands.json" "$cf_flag" <<'PY'
import json, os, shlex, sys
flags = ["-fPIE", "-fstack-protector-strong", "-fstack-clash-protection",
         sys.argv[2], "-D_FORTIFY_SOURCE=2", "-Wformat", "-Werror=format-security"]
for entry in json.load(open(sys.argv[1])):
    source = os.path.relpath(entry["file"], os.getcwd())
    if not source.startswith("src/"):
        continue
    words = shlex.split(entry["command"])
    for flag in flags:
        if flag not in words:
            print(f"check-hardening: {source} is compiled without {flag}", file=sys.stderr)
            sys.exit(1)
    print(os.path.join(entry["directory"], words[words.index("-o") + 1]))
PY
) || fail "$1: compile flags missing"
  protected=0
  for object in $objects; do
    readelf -nW "$object" | grep -q "$cf_note" || fail "$object: no property $cf_note"
    if nm -u "$object" | grep -q ' __stack_chk_fail$'; then protected=$((protected + 1)); fi
  done
  [ -n "$objects" ] || fail "$1/compile_commands.json: no objects from src/"
  [ "$protected" -gt 0 ] || fail "none of our objects in $1 calls the stack protector"
  checked="$checked $bin ($protected own objects with stack protector)"
}

checked=""
if [ "${1:-}" = "--shipped" ]; then
  shift
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  for tarball in "$@"; do
    name=$(basename "$tarball" .tar.gz)
    tar -C "$tmp" -xzf "$tarball" "$name/vintrale"
    headers "$tmp/$name/vintrale"
    static "$tmp/$name/vintrale"
    checked="$checked $tarball"
  done
  [ "$failed" -eq 0 ] && echo "check-hardening:$checked: ok"
  exit "$failed"
fi

build=${1:-build}
win=${2:-build-win}
build_dir "$build" dynamic
if [ "$#" -gt 2 ]; then
  shift 2
  for dir in "$@"; do build_dir "$dir" static; done
fi

exe="$win/vintrale.exe"
header=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$exe")
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  has "$exe: no $flag" "$header" "^[[:space:]]+$flag$"
done
has "$exe: link time stamp in the PE header" "$header" '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970'

[ "$failed" -eq 0 ] && echo "check-hardening:$checked, $exe: ok"
exit "$failed"
