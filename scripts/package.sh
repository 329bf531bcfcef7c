#!/bin/sh
# Release artifacts, into out/:
#   scripts/package.sh zip      vintrale-<version>-windows-x86_64.zip: vintrale.exe, README.txt,
#                               LICENSE.txt and THIRD-PARTY-NOTICES.txt
#   scripts/package.sh deb      vintrale_<version>_amd64.deb: /usr/bin/vintrale, its man page,
#                               copyright and changelog
#   scripts/package.sh linux-x86_64 | linux-aarch64
#                               vintrale-<version>-linux-<arch>.tar.gz: one static PIE
#                               program, its man page, README, LICENSE and
#                               THIRD-PARTY-NOTICES (aarch64 cross-built)
#   scripts/package.sh source   vintrale-<version>.tar.gz: the last commit's tree
#   scripts/package.sh release  all of them, and SHA256SUMS for them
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
  # README.txt names the version it describes in its heading.
  if ! head -n 1 docs/README-windows.txt | grep -q "^Vintrale $version for Windows"; then
    echo "package: docs/README-windows.txt's heading does not name version $version" >&2
    exit 1
  fi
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

# The static program for one architecture, in a tarball whose one folder
# is named like the tarball. x86_64 is built in build-static, aarch64 in
# build-arm64 (cross, cmake/aarch64-linux-gnu.cmake); scripts/test-static.sh
# tests the programs of these same folders.
linux() {
  arch=$1
  case "$arch" in
    x86_64) build=build-static toolchain="" ;;
    aarch64) build=build-arm64 toolchain="-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake" ;;
    *) echo "package: no Linux build for $arch" >&2; exit 2 ;;
  esac
  # shellcheck disable=SC2086
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release $toolchain \
    -DVINTRALE_STATIC_PIE=ON -DVINTRALE_WERROR=ON -DVINTRALE_TESTS=OFF -DVINTRALE_BENCH=OFF >&2
  cmake --build "$build" --target vintrale >&2
  echo "package: the linker's warnings about dlopen, getaddrinfo and gethostbyname are about" \
    "code of libcrypto that the receiver never runs (CONTRIBUTING.md, \"The linker's warnings\")" >&2
  name="vintrale-$version-linux-$arch"
  stage=$(mktemp -d)
  mkdir "$stage/$name"
  strip_tool=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
  "$strip_tool" -o "$stage/$name/vintrale" "$build/vintrale"
  cp "$build/package-doc/vintrale.1" docs/README-linux.txt LICENSE "$stage/$name/"
  mv "$stage/$name/README-linux.txt" "$stage/$name/README"
  # The notices of what the link of this program actually took in.
  for notice in $(sh scripts/notices.sh "$build"); do
    printf '%s\n\n' "==============================================================================="
    cat "docs/licenses/$notice.txt"
    printf '\n'
  done > "$stage/$name/THIRD-PARTY-NOTICES"
  chmod 755 "$stage/$name" "$stage/$name/vintrale"
  chmod 644 "$stage/$name/vintrale.1" "$stage/$name/README" "$stage/$name/LICENSE" \
    "$stage/$name/THIRD-PARTY-NOTICES"
  # tar stores owners, modes, times and the order of the folder: all fixed.
  tar -C "$stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -9 -n > "out/$name.tar.gz"
  rm -rf "$stage"
  echo "out/$name.tar.gz"
}

# The tree of the last commit, as git holds it (uncommitted changes are not
# part of a release); git gives its files the commit's time.
source_archive() {
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "package: uncommitted changes are not in the source archive" >&2
  fi
  git archive --format=tar --prefix="vintrale-$version/" HEAD | gzip -9 -n > "out/vintrale-$version.tar.gz"
  echo "out/vintrale-$version.tar.gz"
}

case "${1:-}" in
  zip) zip ;;
  deb) deb ;;
  linux-x86_64) linux x86_64 ;;
  linux-aarch64) linux aarch64 ;;
  source) source_archive ;;
  release)
    deb
    zip
    linux x86_64
    linux aarch64
    source_archive
    (cd out && sha256sum "$deb_name" "$zip_name" "vintrale-$version-linux-x86_64.tar.gz" \
      "vintrale-$version-linux-aarch64.tar.gz" "vintrale-$version.tar.gz" > SHA256SUMS)
    echo "out/SHA256SUMS"
    ;;
  *)
    echo "usage: $0 zip|deb|linux-x86_64|linux-aarch64|source|release" >&2
    exit 2
    ;;
esac
