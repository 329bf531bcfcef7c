#!/bin/sh
# The static programs of the Linux tarballs, tested as they ship: builds both
# tarballs (scripts/package.sh), unpacks them and starts each program in an
# empty root (tests/e2e/empty_root_test.py); then builds the aarch64 unit
# tests of core and platform and runs them, and the whole end-to-end suite
# against the shipped aarch64 program, under qemu-user. Needs the Linux
# build in build/ (for the end-to-end test program).
#   scripts/test-static.sh
set -eu
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(vintrale VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
emulator=qemu-aarch64-static
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for arch in x86_64 aarch64; do
  sh scripts/package.sh "linux-$arch" >/dev/null
  name="vintrale-$version-linux-$arch"
  tar -C "$tmp" -xzf "out/$name.tar.gz"
  # What the tarball holds, and nothing else; its README is the one of the tree.
  (cd "$tmp/$name" && ls) | tr '\n' ' ' | grep -qx 'LICENSE README THIRD-PARTY-NOTICES vintrale vintrale.1 '
  cmp "$tmp/$name/README" docs/README-linux.txt
  cmp "$tmp/$name/LICENSE" LICENSE
  # A static program carries the C library and the C++ runtime besides libcrypto.
  for notice in glibc gcc-runtime openssl; do
    grep -qxF "$(head -n 1 "docs/licenses/$notice.txt")" "$tmp/$name/THIRD-PARTY-NOTICES"
  done
done
file "$tmp/vintrale-$version-linux-x86_64/vintrale" | grep -q 'x86-64.*static-pie linked'
file "$tmp/vintrale-$version-linux-aarch64/vintrale" | grep -q 'ARM aarch64.*static-pie linked'
sh scripts/check-hardening.sh --shipped out/vintrale-"$version"-linux-*.tar.gz

# Nothing but the program in its root, over loopback.
python3 tests/e2e/empty_root_test.py "$tmp/vintrale-$version-linux-x86_64/vintrale"
python3 tests/e2e/empty_root_test.py --emulator "$emulator" \
  "$tmp/vintrale-$version-linux-aarch64/vintrale"

# aarch64: the unit tests of core and platform (HTTP included, and the
# in-process sessions), built in the tarball's build folder with the same
# flags, and the end-to-end suite against the shipped program.
cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVINTRALE_STATIC_PIE=ON -DVINTRALE_WERROR=ON -DVINTRALE_TESTS=ON -DVINTRALE_BENCH=OFF
cmake --build build-arm64 --target core_tests platform_tests http_tests session_tests
# One emulator start a program (ctest would start one for every test), the
# four side by side; each is bounded in time.
pids=""
for tests in core_tests platform_tests http_tests session_tests; do
  timeout 600 "$emulator" "build-arm64/tests/$tests" --gtest_brief=1 > "$tmp/$tests.log" 2>&1 &
  pids="$pids $!:$tests"
done
unit_failed=0
for entry in $pids; do
  wait "${entry%%:*}" || { cat "$tmp/${entry#*:}.log"; unit_failed=1; }
  tail -n 1 "$tmp/${entry#*:}.log"
done
[ "$unit_failed" -eq 0 ]
VINTRALE_BIN="$tmp/vintrale-$version-linux-aarch64/vintrale" VINTRALE_RUNNER="$(command -v "$emulator")" \
  ./build/tests/e2e_tests --gtest_brief=1
