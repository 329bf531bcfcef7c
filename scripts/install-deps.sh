#!/bin/sh
# Installs the Debian packages that a task of Vintrale's needs, only those
# that are missing. Run as root (or with sudo available; without either it
# says what to do and changes nothing). Sets may be
# combined (scripts/install-deps.sh zip deb).
#   scripts/install-deps.sh          build and run the receiver, nothing else
#   scripts/install-deps.sh windows  also the Windows cross-build (make windows)
#   scripts/install-deps.sh zip      the Windows zip (make zip)
#   scripts/install-deps.sh deb      the Debian package (make deb)
#   scripts/install-deps.sh release  every release artifact: zip, deb and the
#                                    static x86-64 and aarch64 programs
#   scripts/install-deps.sh bench    the benchmarks: Google Benchmark, the load
#                                    generator and the reference server
#   scripts/install-deps.sh test     everything make test uses
set -eu

# What each set adds to the build set. A set may name others with "@".
build="g++ cmake ninja-build make pkg-config libboost-dev libssl-dev"
windows="g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev"
zip="@windows zip"
deb="dpkg-dev file"
static="g++-aarch64-linux-gnu libssl-dev:arm64"
release="@zip @deb @static git"
bench="openssl python3 libbenchmark-dev wrk nginx-light"
test="@release openssl libgtest-dev googletest libbenchmark-dev unicode-data libicu-dev \
python3 curl wget file wine wine64 lintian unzip chromium chromium-driver firefox-esr \
clang-14 libclang-rt-14-dev tmux clang-format clang-tidy-16 libc++-16-dev libc++abi-16-dev \
qemu-user-static mmdebstrap iproute2 nftables"

# The packages of the sets named, "@name" expanded to that set's packages.
expand() {
  for item in "$@"; do
    case "$item" in
      @*)
        name=${item#@}
        case "$name" in
          windows | zip | deb | static | release | bench | test) ;;
          *) echo "install-deps: no set named '$name'" >&2; exit 2 ;;
        esac
        # shellcheck disable=SC2046
        eval "expand \$$name"
        ;;
      *) echo "$item" ;;
    esac
  done
}
sets=""
for name in "$@"; do sets="$sets @$name"; done
# shellcheck disable=SC2086
packages=$(expand $build $sets | sort -u)

# The aarch64 build takes libcrypto from Debian's arm64 packages, installed
# beside the host's (multiarch); apt must know the architecture first.
add_arm64=""
case "$packages" in
  *:arm64*)
    dpkg --print-foreign-architectures | grep -qx arm64 || add_arm64=yes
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
case " $* " in
  *" test "*)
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
    ;;
esac
[ -z "$missing$add_arm64" ] && exit 0

# Installing needs root. A user other than root goes through sudo; where
# there is none (a Debian installed with a root password), say so before
# anything is changed, with the command that installs the same as root.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null 2>&1; then
    case "$#" in
      0) again="make deps" ;;
      1) again="make deps-$1" ;;
      *) again="sh scripts/install-deps.sh $*" ;;
    esac
    echo "install-deps: these Debian packages are missing:$missing" >&2
    echo "install-deps: installing them needs root, and this machine has no sudo. Either" >&2
    echo "  install them as root, in $(cd "$(dirname "$0")/.." && pwd):  su -c '$again'" >&2
    echo "  (then go on as yourself), or install sudo as root (apt-get install sudo," >&2
    echo "  adduser $(id -un) sudo, log in again) and run this again." >&2
    exit 1
  fi
  SUDO="sudo"
else
  # Debian's su keeps the caller's PATH, which has no sbin folders; dpkg
  # needs them (ldconfig, start-stop-daemon) to install anything.
  PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
  export PATH
fi

if [ -n "$add_arm64" ]; then
  echo "adding the arm64 architecture to dpkg" >&2
  $SUDO dpkg --add-architecture arm64
fi
[ -z "$missing" ] && exit 0
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# Another apt (an unattended upgrade, say) may hold the lock for a while.
apt_wait="-o DPkg::Lock::Timeout=300"
$SUDO apt-get $apt_wait update -qq
# shellcheck disable=SC2086
$SUDO apt-get $apt_wait install -y -qq $missing
