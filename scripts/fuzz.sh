#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer, assertions on) and runs each for a bounded
# time, starting from its checked-in seeds in fuzz/corpus/<target>/.
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS each (60)
#   scripts/fuzz.sh session path    only those
# FUZZ_JOBS targets run at once (default: the number of cores). New inputs
# and anything found go to build-fuzz/runs/<target>/, never into the seeds.
# Exits non-zero when a target finds a crash, a leak or a broken property;
# the input that did it is then named in the output.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-$(nproc)}"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(extract decrypt form path session)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DVINTRALE_FUZZ=ON -DVINTRALE_SANITIZE=address,undefined \
  -DVINTRALE_TESTS=OFF -DVINTRALE_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_all

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_one() {
  local t="$1" dir="build-fuzz/runs/$1"
  rm -rf "$dir" && mkdir -p "$dir/corpus"
  # The first folder receives new inputs; the seeds are only read.
  if build-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" "fuzz/corpus/$t" \
      >"$dir/log" 2>&1; then
    echo "fuzz_$t: $(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log") executions" \
         "in ${seconds}s, nothing found"
  else
    echo "fuzz_$t: FAILED, see $dir/log; input: $(ls "$dir" | grep -E '^(crash|leak|timeout|oom)-' | head -1)"
    grep -E 'property failed|ERROR: |runtime error|SUMMARY' "$dir/log" | head -5 || true
    return 1
  fi
}

failed=0
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
