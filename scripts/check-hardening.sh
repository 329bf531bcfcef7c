#!/bin/sh
# Reads the built receivers and fails when a hardening property is missing
# (cmake/hardening.cmake sets them).
#   scripts/check-hardening.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]   (build, build-win)
# Linux, the binary: position-independent, relocations read-only after start
# and bound at start, a stack that is not executable, stack protector and
# fortified functions in use. Our own objects: built with every flag, and
# carrying the IBT/SHSTK property (the binary cannot: Debian 12's glibc start
# files lack it). Windows: ASLR with high entropy and NX in the PE header, and
# no link time stamp.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
win=${2:-build-win}
failed=0
fail() {
  echo "check-hardening: $*" >&2
  failed=1
}
has() {  # has WHAT TEXT PATTERN
  printf '%s\n' "$2" | grep -Eq -- "$3" || fail "$1"
}

bin="$build/vintrale"
has "$bin: not a position-independent executable" "$(readelf -hW "$bin")" 'Type: +DYN'
has "$bin: not marked PIE" "$(readelf -dW "$bin")" 'FLAGS_1.*PIE'
has "$bin: no RELRO segment" "$(readelf -lW "$bin")" 'GNU_RELRO'
has "$bin: symbols not bound at start (-z now)" "$(readelf -dW "$bin")" 'FLAGS\).*BIND_NOW'
has "$bin: executable or missing stack segment" "$(readelf -lW "$bin")" 'GNU_STACK( +0x[0-9a-f]+){5} RW '
has "$bin: no stack protector" "$(readelf --dyn-syms -W "$bin")" '__stack_chk_fail'
has "$bin: no fortified functions" "$(readelf --dyn-syms -W "$bin")" '__[a-z]+_chk@'

# Our own objects: those compiled from src/, as the compile database names
# them, whatever the targets are called.
objects=$(python3 - "$build/compile_commands.json" <<'PY'
import json, os, shlex, sys
flags = ["-fPIE", "-fstack-protector-strong", "-fstack-clash-protection",
         "-fcf-protection", "-D_FORTIFY_SOURCE=2", "-Wformat", "-Werror=format-security"]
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
) || fail "$build: compile flags missing"
protected=0
for object in $objects; do
  readelf -nW "$object" | grep -q 'x86 feature: IBT, SHSTK' || fail "$object: no IBT/SHSTK property"
  if nm -u "$object" | grep -q ' __stack_chk_fail$'; then protected=$((protected + 1)); fi
done
[ -n "$objects" ] || fail "$build/compile_commands.json: no objects from src/"
[ "$protected" -gt 0 ] || fail "none of our objects calls the stack protector"

exe="$win/vintrale.exe"
header=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$exe")
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  has "$exe: no $flag" "$header" "^[[:space:]]+$flag$"
done
has "$exe: link time stamp in the PE header" "$header" '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970'

[ "$failed" -eq 0 ] && echo "check-hardening: $bin ($protected own objects with stack protector), $exe: ok"
exit "$failed"
