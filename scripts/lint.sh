#!/bin/sh
# Lints the tree: clang-format (check only, against .clang-format) over every
# C++ file (src/, tests/, bench/, fuzz/), then clang-tidy (.clang-tidy) over
# every file of src/ the Linux build compiles, headers under src/ included.
# Exits non-zero on any finding.
#
# Debian 12's clang-tidy 14 does not take -std=c++23, and clang 16 does not
# enable libstdc++ 12's <expected>; clang-tidy 16 reads libc++ 16's headers
# instead, with C++23 under its older name c++2b. Boost 1.74 Asio knows
# std::invoke_result only from MSVC, and libc++ in C++20 and later has no
# std::result_of, so the lint tells Asio. The Windows-only files
# (*_win.cpp, aes_cng.cpp) need windows.h and get the format check alone.
set -eu
cd "$(dirname "$0")/.."
jobs="${LINT_JOBS:-$(nproc)}"

status=0
sh scripts/check-layers.sh || status=1
files=$(git ls-files '*.cpp' '*.hpp')
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files || status=1

# Configure only: the compile commands are all clang-tidy needs.
cmake -S . -B build-lint -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVINTRALE_TESTS=OFF -DVINTRALE_BENCH=OFF >/dev/null
units=$(python3 -c '
import json, os, sys
root = os.getcwd() + "/src/"
for entry in json.load(open("build-lint/compile_commands.json")):
    path = os.path.join(entry["directory"], entry["file"])
    if path.startswith(root):
        print(os.path.relpath(path))
' | sort)

out=build-lint/clang-tidy.log
# shellcheck disable=SC2086
printf '%s\n' $units | xargs -P "$jobs" -n 1 clang-tidy-16 -p build-lint --quiet \
  --extra-arg=-std=c++2b --extra-arg=-stdlib=libc++ \
  --extra-arg=-DBOOST_ASIO_HAS_STD_INVOKE_RESULT >"$out" 2>/dev/null || true
if grep -q ': \(warning\|error\):' "$out"; then
  grep -A3 ': \(warning\|error\):' "$out"
  echo "lint: clang-tidy findings above (all of them in $out)"
  status=1
fi
[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
