#!/usr/bin/env bash
# What a request costs as loops are added: the receiver under the grown
# client of scaling.sh (workload 1, wrk with 4 threads and 128 connections
# on 8 cores or more), once for each loop count asked, each time on all the
# processors. For each: requests/s, CPU per request, the system calls and
# context switches per request (perf stat), and a profile (perf record -g)
# read as the inclusive share of the paths that grow with loops (futex,
# epoll_wait, the wake-ups, the writer's thread) and their cost per request.
#
#   bench/load/profile_loops.sh [path/to/vintrale] [LOOPS...]   (default: build/vintrale 1 2)
#
# The receiver's loop count follows the processors it may use when it
# starts, so each is started on as many processors as its rule wants for
# the count asked (two a loop: taskset), then let onto all of them; the
# count it got is read from /proc (its threads in epoll_wait) and printed.
# The shipped cap is two loops: for more, build a receiver whose cap in
# src/platform/http/config.hpp is raised, with -g -fno-omit-frame-pointer
# for call stacks.
#
# Environment: DURATION (seconds of perf's window, default 5; wrk runs 2 s
# longer), OUTPUT ("null", default, or "pipe"), KEEP (a folder to keep the
# perf data in). Needs perf and root (or perf_event_paranoid at most 1).
# Loopback only; every wrk run ends by itself; the port lock is held.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/vintrale}
shift || true
counts=("$@")
[ "${#counts[@]}" -gt 0 ] || counts=(1 2)
duration=${DURATION:-5}
output=${OUTPUT:-null}
cores=$(nproc)
if [ "$cores" -ge 8 ]; then threads=4; else threads=$(( cores / 2 > 0 ? cores / 2 : 1 )); fi
connections=128

[ -x "$bin" ] || { echo "no receiver binary at $bin (build first)" >&2; exit 2; }
for tool in wrk perf flock taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d /tmp/vintrale-profile.XXXXXX)
pids=()
receiver=""
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local pid
  for pid in "${pids[@]}" $receiver; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"

make_bodies
hold_port_lock
all_cpus=$(taskset -pc $$ | sed 's/.*: //')
url="http://127.0.0.1:$port/flash/add"
events=context-switches,syscalls:sys_enter_futex,syscalls:sys_enter_epoll_wait,syscalls:sys_enter_epoll_ctl
events+=,syscalls:sys_enter_write,syscalls:sys_enter_writev,syscalls:sys_enter_sendmsg
events+=,syscalls:sys_enter_sendto,syscalls:sys_enter_recvfrom,syscalls:sys_enter_read

processor_line
echo "receiver $bin, standard output to $output; wrk -t$threads -c$connections"
failed=0
for n in "${counts[@]}"; do
  if [ "$output" = pipe ]; then
    taskset -c "0-$(( 2 * n - 1 ))" "$bin" > >(cat >/dev/null) &
  else
    taskset -c "0-$(( 2 * n - 1 ))" "$bin" >/dev/null &
  fi
  receiver=$!
  wait_port "$port" "$receiver"
  taskset -apc "$all_cpus" "$receiver" >/dev/null
  loops=$(grep -lx do_epoll_wait /proc/"$receiver"/task/*/wchan 2>/dev/null | wc -l)
  run_post "$url" "$work/three.body" "$threads" "$connections" 1  # warm-up

  # One wrk run; perf stat, then perf record, each over a window inside it.
  for pass in stat record; do
    BENCH_BODY=$work/three.body BENCH_CLOSE=0 wrk -t"$threads" -c"$connections" \
      -d"$(( duration + 2 ))"s --timeout 5s -s "$here/post.lua" "$url" >"$work/wrk.$pass" &
    client=$!
    pids+=("$client")
    sleep 1
    before=$(cpu_ticks "$receiver")
    if [ "$pass" = stat ]; then
      perf stat -x, -e "$events" -p "$receiver" -o "$work/stat" -- sleep "$duration" 2>/dev/null
    else
      perf record -q -g -p "$receiver" -o "$work/perf.$n" -- sleep "$duration" >/dev/null 2>&1
    fi
    after=$(cpu_ticks "$receiver")
    wait "$client"
    read -r _ rps _ socket_errors bad_status _ < <(grep '^RESULT ' "$work/wrk.$pass")
    [ $(( socket_errors + bad_status )) -eq 0 ] || failed=1
    window=$(awk -v r="$rps" -v d="$duration" 'BEGIN { printf "%.0f", r * d }')
    if [ "$pass" = stat ]; then
      echo
      cpu_per_request=$(awk -v t=$(( after - before )) -v hz="$clock_ticks" -v n="$window" \
                        'BEGIN { printf "%.2f", t / hz * 1e6 / n }')
      echo "== $loops loop(s) (asked $n): $rps requests/s, $cpu_per_request us of CPU per request"
      awk -F, -v n="$window" '$1 ~ /^[0-9]+$/ { sub(/^syscalls:sys_enter_/, "", $3);
        printf "  %-18s %7.3f per request\n", $3, $1 / n }' "$work/stat"
    fi
  done
  stop_receiver "$receiver" || failed=1
  receiver=""

  # Inclusive shares of the paths that matter, and what they cost a
  # request: the share times the CPU per request of the stat pass. Kernel
  # time spent with interrupts masked is charged by the VM to its
  # irq-enable (pvm_irq_enable): read it through the paths that include it.
  perf report -i "$work/perf.$n" --children --sort symbol --stdio -g none 2>/dev/null \
    | grep -v '^#' | sed 's/ *- *- *$//; s/  */ /g' | grep . >"$work/report.$n" || true
  echo "  paths (inclusive % of the receiver's samples, and us per request):"
  awk -v cpu="$cpu_per_request" '
    BEGIN {
      n = split("__x64_sys_sendto|answers sent (wakes the client); " \
                "__x64_sys_recvfrom|reads of requests (parked reads that find nothing included); " \
                "__x64_sys_futex|futex: the heap lock, the output writer, the loops\x27 mutexes; " \
                "__x64_sys_epoll_wait|waits for the system; " \
                "__x64_sys_epoll_ctl|re-arming sockets; " \
                "__x64_sys_writev|standard output; " \
                "try_to_wake_up|wake-ups of other threads (futex, sockets, eventfd); " \
                "schedule|sleeps (a thread leaving its core); " \
                "vintrale::platform::OutputWriter::Run|standard output\x27s writer thread; " \
                "vintrale::http::Session::SendLater|answers posted back to their loop", rows, "; ")
      for (i = 1; i <= n; i++) { split(rows[i], f, "|"); name[i] = f[1]; what[i] = f[2] }
      split("_int_malloc _int_free malloc cfree@GLIBC_2.2.5 free unlink_chunk.constprop.0 " \
            "malloc_consolidate __libc_malloc __libc_free", heap, " ")
      for (i in heap) is_heap[heap[i]] = 1
    }
    { pct = $1; sub(/%/, "", pct); self = $2; sub(/%/, "", self); sym = $4
      for (i = 5; i <= NF; i++) sym = sym " " $i
      share[sym] = pct
      if (sym in is_heap) heap_self += self }
    END {
      for (i = 1; i <= n; i++)
        printf "   %6.2f%% %6.2f us  %-38s %s\n", share[name[i]], share[name[i]] * cpu / 100, name[i], what[i]
      printf "   %6.2f%% %6.2f us  %-38s %s\n", heap_self, heap_self * cpu / 100, "malloc, free (self)", "the heap outside its lock waits"
    }' "$work/report.$n"
  if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP" && cp "$work/perf.$n" "$KEEP/"; fi
done
exit "$failed"
