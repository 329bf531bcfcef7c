#!/usr/bin/env bash
# Heap allocations per hand-off: the receiver runs with alloc_count.so
# preloaded (a counter of every malloc, calloc, realloc and aligned
# allocation, operator new's included), wrk posts to it for a bounded time,
# and the counts taken at the start and at the end of that run, divided by
# its requests, are printed: for the short hand-off (three links, keep-alive,
# 64 connections: workload 1 of run.sh) and for the 64 KiB one (workload 3).
# A warm-up run comes first, so that what the receiver keeps between requests
# (spares, buffers, the loop's queues) is in place.
#
#   bench/load/allocations.sh [path/to/vintrale]   (default: build/vintrale)
#
# The receiver must link the C library dynamically, for the counter to see
# its allocations (build/vintrale does; the release's static programs do
# not). Its standard output goes to /dev/null.
#
# With SOURCES=1, each workload also gets a short run in which the counter
# records the stack of every allocation, and alloc_sources.py prints where
# they come from, per request, by function of src/ and by the library call
# that made them. That wants a receiver built with debug information (-g);
# it costs the receiver most of its speed, so its counts are not the ones of
# the table.
#
# Environment: DURATION (seconds of the counted run, default 5), SOURCES,
# WORKLOADS (default "1 3"). Loopback only, every wrk run ends by itself;
# the port lock /tmp/vintrale-9666.lock is held for the whole run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/vintrale}
duration=${DURATION:-5}
sources=${SOURCES:-0}
only=" ${WORKLOADS:-1 3} "

[ -x "$bin" ] || { echo "no receiver binary at $bin (build first)" >&2; exit 2; }
for tool in wrk cc flock; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh bench)" >&2; exit 2; }
done
if ! readelf -d "$bin" | grep -q 'NEEDED.*libc\.so'; then
  echo "$bin links the C library statically: a preloaded counter cannot see its heap" >&2; exit 2
fi

work=$(mktemp -d /tmp/vintrale-alloc.XXXXXX)
pids=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"

cc -O2 -fPIC -shared -o "$work/alloc_count.so" "$here/alloc_count.c"
make_bodies
hold_port_lock

counts=$work/counts
# The counter file's words: 0 control, 1 malloc, 2 calloc, 3 realloc,
# 4 aligned, 5 free (alloc_count.c).
word() { od -An -t u8 -j $(( $1 * 8 )) -N 8 "$counts" | tr -d ' '; }
set_control() { printf '%b' "\\$(printf '%03o' "$1")" | dd of="$counts" bs=1 count=1 conv=notrunc status=none; }
allocations() { echo $(( $(word 1) + $(word 2) + $(word 3) + $(word 4) )); }

failed=0
results=()
for entry in "1|three|short hand-off: three links, keep-alive, 64 connections" \
             "3|big|64 KiB hand-off: 780 links, keep-alive, 64 connections"; do
  IFS='|' read -r number body name <<<"$entry"
  [[ $only == *" $number "* ]] || continue
  rm -f "$counts" "$counts.stacks"
  ALLOC_COUNT_FILE=$counts LD_PRELOAD=$work/alloc_count.so "$bin" >/dev/null &
  receiver=$!
  pids+=("$receiver")
  wait_port "$port" "$receiver"
  url="http://127.0.0.1:$port/flash/add"

  run_post "$url" "$work/$body.body" 1 64 1
  a0=$(allocations) f0=$(word 5)
  run_post "$url" "$work/$body.body" 1 64 "$duration"
  a1=$(allocations) f1=$(word 5)
  [ "$ERRORS" -eq 0 ] || { echo "workload $number: $ERRORS errors" >&2; failed=1; }
  results+=("$(awk -v n="$number" -v name="$name" -v a=$(( a1 - a0 )) -v f=$(( f1 - f0 )) \
                   -v r="$REQUESTS" -v rps="$RPS" \
    'BEGIN { printf "  %s %-58s %8.2f %8.2f %10d %9.0f", n, name, a / r, f / r, r, rps }')")

  if [ "$sources" = 1 ]; then
    set_control 1
    run_post "$url" "$work/$body.body" 1 64 2
    traced=$REQUESTS
    set_control 2
    # The record is written out by the receiver's next allocation.
    (exec 3<>"/dev/tcp/127.0.0.1/$port"; printf 'GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' >&3; cat <&3 >/dev/null)
    for ((i = 0; i < 500; i++)); do [ "$(word 0)" = 3 ] && break; sleep 0.01; done
    echo "workload $number, $name: where the allocations come from ($traced requests recorded)"
    python3 "$here/alloc_sources.py" "$counts.stacks" "$traced"
    echo
  fi
  stop_receiver "$receiver" || failed=1
done

echo "heap allocations per hand-off (alloc_count.so preloaded; counted over one wrk run of" \
     "${duration} s after a warm-up of 1 s)"
processor_line
echo "receiver $bin, standard output to /dev/null, wrk -t1"
printf '  %-60s %8s %8s %10s %9s\n' "workload" "allocs/r" "frees/r" "requests" "req/s"
printf '%s\n' "${results[@]}"
echo "(req/s with the counter in place, which costs the receiver speed: not a figure of speed)"
exit "$failed"
