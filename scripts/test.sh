#!/bin/sh
# Builds Vintrale with warnings as errors and runs every test.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINTRALE_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure --timeout 300
grep -h '^\[figures\]' build/Testing/Temporary/LastTest.log || true

# The delivered Windows build, under Wine.
sh scripts/test-windows.sh

# The release artifacts build and hold what they should.
sh scripts/package.sh deb
dpkg-deb -c out/vintrale_*_amd64.deb | grep ' ./usr/bin/vintrale$' >/dev/null
dpkg-deb -c out/vintrale_*_amd64.deb | grep ' ./usr/share/man/man1/vintrale.1' >/dev/null
sh scripts/package.sh zip
unzip -l out/vintrale-*-windows-x86_64.zip | grep ' vintrale.exe$' >/dev/null
unzip -l out/vintrale-*-windows-x86_64.zip | grep ' README.txt$' >/dev/null

# A real browser hands links to the Linux build, as web pages do. The
# lockfile pins the driver; the browser is Debian's, never a download.
(
  bin="$PWD/build/vintrale"
  cd tests/browser
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --prefer-offline
  VINTRALE_BIN="$bin" node --test
)

# The tests again under AddressSanitizer + UndefinedBehaviorSanitizer and
# ThreadSanitizer, then every fuzz target for FUZZ_SECONDS (default 60).
sh scripts/test-sanitized.sh
bash scripts/fuzz.sh

# clang-format and clang-tidy over src/.
make lint
