#!/bin/sh
# Release artifacts, into out/:
#   scripts/package.sh zip   vintrale-<version>-windows-x86_64.zip (vintrale.exe + README.txt)
#   scripts/package.sh deb   vintrale_<version>_amd64.deb (installs /usr/bin/vintrale and its man page)
set -eu
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(vintrale VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p out
case "${1:-}" in
  zip)
    cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
    cmake --build build-win
    stage=$(mktemp -d)
    cp build-win/vintrale.exe "$stage/"
    sed 's/$/\r/' README.md > "$stage/README.txt"  # Windows line ends
    name="vintrale-$version-windows-x86_64.zip"
    rm -f "out/$name"
    (cd "$stage" && zip -q -X "$OLDPWD/out/$name" vintrale.exe README.txt)
    rm -rf "$stage"
    echo "out/$name"
    ;;
  deb)
    cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVINTRALE_TESTS=OFF -DVINTRALE_BENCH=OFF
    cmake --build build-deb
    (cd build-deb && cpack -G DEB -B "$OLDPWD/out" >/dev/null)
    rm -rf out/_CPack_Packages
    ls out/vintrale_"$version"_*.deb
    ;;
  *)
    echo "usage: $0 zip|deb" >&2
    exit 2
    ;;
esac
