#!/bin/sh
# Installs the Debian packages that building and testing Vintrale needs,
# only those that are missing. Run as root (or with sudo available).
#   scripts/install-deps.sh          build and run
#   scripts/install-deps.sh test     also everything the tests use
#   scripts/install-deps.sh bench    also the load generator and the reference
#                                    server of the benchmarks (not for make test)
set -eu

packages="g++ cmake ninja-build make pkg-config libboost-dev libssl-dev"
if [ "${1:-}" = "test" ]; then
  packages="$packages openssl libgtest-dev googletest libbenchmark-dev unicode-data libicu-dev \
python3 curl file g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 \
dpkg-dev lintian zip unzip chromium chromium-driver firefox-esr clang-14 libclang-rt-14-dev tmux \
clang-format clang-tidy-16 libc++-16-dev libc++abi-16-dev \
g++-aarch64-linux-gnu libssl-dev:arm64 qemu-user-static"
fi
if [ "${1:-}" = "bench" ]; then
  packages="$packages openssl python3 libbenchmark-dev wrk nginx-light"
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# The aarch64 build takes libcrypto from Debian's arm64 packages, installed
# beside the host's (multiarch); apt must know the architecture first.
case "$packages" in
  *:arm64*)
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
      $SUDO dpkg --add-architecture arm64
    fi
    ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# Node.js and npm drive the browser tests. A machine may have them from
# outside Debian, under other package names, so ask for the commands, and
# for the Node.js release the tests' drivers declare (tests/browser/
# package.json, "engines"; Debian 12's nodejs has it). A Node.js older than
# that is not replaced here: say what is missing and stop.
if [ "${1:-}" = "test" ]; then
  node_needed=$(sed -n 's/^ *"node": *">= *\([0-9][0-9]*\).*/\1/p' "$(dirname "$0")/../tests/browser/package.json")
  if ! command -v node >/dev/null 2>&1; then
    missing="$missing nodejs"
  else
    node_found=$(node -p 'process.versions.node' 2>/dev/null || echo unknown)
    case "${node_found%%.*}" in
      ''|*[!0-9]*) node_major=0 ;;
      *) node_major=${node_found%%.*} ;;
    esac
    if [ "$node_major" -lt "${node_needed:?no Node.js release in tests/browser/package.json}" ]; then
      echo "the browser tests need Node.js $node_needed or newer; $(command -v node) is Node.js $node_found." >&2
      echo "Remove it or put a newer one first on PATH (Debian 12's nodejs package is 18.20)." >&2
      exit 1
    fi
  fi
  command -v npm >/dev/null 2>&1 || missing="$missing npm"
fi
[ -z "$missing" ] && exit 0

echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq $missing
