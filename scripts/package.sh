#!/bin/sh
# Release artifacts, into out/:
#   scripts/package.sh zip      vintrale-<version>-windows-x86_64.zip: vintrale.exe, README.txt,
#                               LICENSE.txt and THIRD-PARTY-NOTICES.txt
#   scripts/package.sh deb      vintrale_<version>_amd64.deb: /usr/bin/vintrale, its man page,
#                               copyright and changelog
#   scripts/package.sh release  both, and SHA256SUMS for them
# The same commit gives the same bytes wherever it is built: every time
# stamp is the last commit's (SOURCE_DATE_EPOCH, unless already set), and
# the build folders are mapped out of the binaries (cmake/hardening.cmake).
set -eu
umask 022
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(vintrale VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
mkdir -p out
# A checksum list from an earlier run would not fit what is built now.
rm -f out/SHA256SUMS
zip_name="vintrale-$version-windows-x86_64.zip"
deb_name="vintrale_${version}_amd64.deb"

# Text files for Windows get CR LF line ends.
crlf() {
  sed 's/\r$//; s/$/\r/' "$1"
}

zip() {
  cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >&2
  cmake --build build-win >&2
  stage=$(mktemp -d)
  cp build-win/vintrale.exe "$stage/"
  crlf docs/README-windows.txt > "$stage/README.txt"
  crlf LICENSE > "$stage/LICENSE.txt"
  # The notices of what the link of vintrale.exe actually took in.
  for notice in $(sh scripts/notices.sh build-win); do
    printf '%s\n\n' "==============================================================================="
    cat "docs/licenses/$notice.txt"
    printf '\n'
  done > "$stage/notices"
  crlf "$stage/notices" > "$stage/THIRD-PARTY-NOTICES.txt"
  rm "$stage/notices"
  # zip stores local time and the file modes: both fixed here.
  chmod 644 "$stage"/*
  touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
  rm -f "out/$zip_name"
  (cd "$stage" && TZ=UTC command zip -q -X -D "$OLDPWD/out/$zip_name" \
    LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt vintrale.exe)
  rm -rf "$stage"
  echo "out/$zip_name"
}

deb() {
  cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVINTRALE_TESTS=OFF -DVINTRALE_BENCH=OFF >&2
  cmake --build build-deb >&2
  # CPack takes the package's file times from SOURCE_DATE_EPOCH.
  (cd build-deb && cpack -G DEB -B "$OLDPWD/out" >/dev/null)
  rm -rf out/_CPack_Packages
  echo "out/$deb_name"
}

case "${1:-}" in
  zip) zip ;;
  deb) deb ;;
  release)
    deb
    zip
    (cd out && sha256sum "$deb_name" "$zip_name" > SHA256SUMS)
    echo "out/SHA256SUMS"
    ;;
  *)
    echo "usage: $0 zip|deb|release" >&2
    exit 2
    ;;
esac
