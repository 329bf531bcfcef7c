#!/bin/sh
# Builds Vintrale with warnings as errors and runs every test.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINTRALE_WERROR=ON \
  -DVINTRALE_TESTS=ON -DVINTRALE_BENCH=ON
cmake --build build
ctest --test-dir build --output-on-failure --timeout 300
grep -h '^\[figures\]' build/Testing/Temporary/LastTest.log || true
sh scripts/check-avx2-objects.sh build
# The receiver in a terminal, its screen read as a person reads it.
python3 tests/e2e/screen_test.py build/vintrale
# Another machine on a link of the test's own, and the README's rule that refuses it.
python3 tests/e2e/network_test.py build/vintrale
# The README's examples, as a reader runs them.
bash tests/e2e/readme_examples_test.sh build/vintrale
# The install step as a user without sudo meets it.
sh scripts/test-install-deps.sh

# The delivered Windows build, under Wine.
sh scripts/test-windows.sh

# The static Linux programs as they ship: each alone in an empty root, and
# the aarch64 one under qemu-user through the unit and end-to-end tests.
sh scripts/test-static.sh

# The release artifacts build and hold what they should.
sh scripts/package.sh deb
dpkg-deb -c out/vintrale_*_amd64.deb | grep ' ./usr/bin/vintrale$' >/dev/null
dpkg-deb -c out/vintrale_*_amd64.deb | grep ' ./usr/share/man/man1/vintrale.1' >/dev/null
sh scripts/package.sh zip
unzip -l out/vintrale-*-windows-x86_64.zip | grep ' vintrale.exe$' >/dev/null
unzip -p out/vintrale-*-windows-x86_64.zip README.txt | cmp - docs/README-windows.txt

# Releasable: licenses and notices in both, a lintian-clean .deb, hardened
# binaries, notices true to what the links take in, and the same bytes from
# two clean clones of the last commit (about 10 minutes).
for f in copyright changelog.gz; do
  dpkg-deb -c out/vintrale_*_amd64.deb | grep " ./usr/share/doc/vintrale/$f\$" >/dev/null
done
for f in LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  unzip -l out/vintrale-*-windows-x86_64.zip | grep " $f\$" >/dev/null
done
lintian --fail-on error,warning out/vintrale_*_amd64.deb
sh scripts/check-hardening.sh build build-win build-static build-arm64
sh scripts/check-notices.sh build build-win build-static build-arm64
sh scripts/check-reproducible.sh

# The README's first command, make run, on a pristine Debian 12 root: it
# installs, builds and serves there (about 3 minutes).
bash scripts/check-fresh-machine.sh

# Real browsers, Debian's Chromium and Firefox ESR, hand links to the Linux
# build as web pages do, from loopback and from a page that counts as a
# public site. The lockfile pins the drivers; the browsers are Debian's,
# never a download.
(
  bin="$PWD/build/vintrale"
  cd tests/browser
  PUPPETEER_SKIP_DOWNLOAD=1 \
    npm ci --no-audit --no-fund --prefer-offline
  VINTRALE_BIN="$bin" node --test
)

# The tests again under AddressSanitizer + UndefinedBehaviorSanitizer and
# ThreadSanitizer, then every fuzz target for FUZZ_SECONDS (default 60).
sh scripts/test-sanitized.sh
bash scripts/fuzz.sh

# clang-format and clang-tidy over src/.
make lint
