#!/bin/sh
# Runs the tests again on sanitized builds and fails on any report:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer: the unit,
#               end-to-end and load tests (receiver and test programs
#               alike);
#   build-tsan  ThreadSanitizer: the tests that drive the receiver's worker
#               threads at once (load, fault, lifecycle and stop race
#               tests).
# Every report ends the program that made it (halt_on_error) and is also
# written to build-*/sanitizer-reports/, which must stay empty: a report in
# a receiver whose test passed anyway still fails the run.
#
# Leaks are checked in the test programs (and in the fuzzers). The receiver
# itself ends through std::_Exit, which skips the exit-time leak check, so
# detect_leaks has nothing to say about it.
set -eu
cd "$(dirname "$0")/.."
# -O1 and line tables only: builds in about half the time of -O2 -g, with
# stack traces that still name file and line. NDEBUG as in the product.
flags="-O1 -g1 -DNDEBUG"

# run_tests BUILD_DIR CTEST_ARGS...: runs ctest with reports collected in
# BUILD_DIR/sanitizer-reports; fails if ctest failed or any report appeared.
run_tests() {
  build=$1
  shift
  reports="$PWD/$build/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  status=0
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan" \
    ctest --test-dir "$build" --output-on-failure --timeout 300 "$@" || status=1
  if [ -n "$(ls -A "$reports")" ]; then
    echo "sanitizer reports in $reports:"
    cat "$reports"/*
    status=1
  fi
  grep -h '^\[figures\]' "$build/Testing/Temporary/LastTest.log" | sed "s|^|$build |" || true
  return $status
}

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINTRALE_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DVINTRALE_SANITIZE=address,undefined -DVINTRALE_BENCH=OFF >/dev/null
cmake --build build-asan
run_tests build-asan

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINTRALE_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DVINTRALE_SANITIZE=thread -DVINTRALE_BENCH=OFF >/dev/null
cmake --build build-tsan --target vintrale e2e_tests load_tests
run_tests build-tsan -R '^(Load|Fault|Lifecycle|StopRace)\.'
