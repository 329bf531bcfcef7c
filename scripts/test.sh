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

# The tests again under AddressSanitizer + UndefinedBehaviorSanitizer and
# ThreadSanitizer, then every fuzz target for FUZZ_SECONDS (default 60).
sh scripts/test-sanitized.sh
bash scripts/fuzz.sh
