#!/bin/sh
# Checks the AVX2 discipline on the objects of each build folder given
# (default build): a file compiled for AVX2 (*_avx2*.cpp) must define no
# weak code symbol, since the linker keeps one copy of an inline function
# or template and might keep the AVX2 one for baseline callers. GCC at -O2
# inlines less than at -O3, so RelWithDebInfo folders are worth checking too.
# Exits 1 naming each such symbol.
set -eu
cd "$(dirname "$0")/.."
status=0
checked=0
for dir in "${@:-build}"; do
  for object in $(find "$dir" -name '*_avx2*.cpp.o' 2>/dev/null); do
    checked=$((checked + 1))
    weak=$(nm -C --defined-only "$object" | awk '$2 == "W" { $1 = ""; $2 = ""; print }')
    if [ -n "$weak" ]; then
      echo "$object: weak code compiled for AVX2:$weak" >&2
      status=1
    fi
  done
done
if [ "$checked" -eq 0 ]; then
  echo "check-avx2-objects: no AVX2 objects in ${*:-build}" >&2
  exit 1
fi
[ "$status" -eq 0 ] && echo "check-avx2-objects: $checked AVX2 objects, no weak code"
exit "$status"
