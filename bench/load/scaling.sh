#!/usr/bin/env bash
# Whether the receiver's loops add speed: workload 1 of run.sh (three links,
# keep-alive) with the client grown, against nginx with as many workers as
# the client has threads, and against the receiver with one loop.
#
#   bench/load/scaling.sh [path/to/vintrale]   (default: build/vintrale)
#
# The client is wrk with 4 threads and 128 connections on a machine of 8
# cores or more, with half the cores' worth of threads elsewhere (at least
# one). The receiver runs as it starts on this machine (its loops as many
# as its rule gives for the processors it may use) and with one loop: that
# one is started on one processor, which gives it one loop, and then let
# onto all of them (taskset), so that it runs on the same cores as the
# other. Its loop count is read from /proc/PID/task once it listens: the
# threads that sleep in epoll_wait are its loops (the main thread waits
# for the interrupt, the offload pool on a futex).
#
# Each round runs every server once, the order reversed every other round
# (A B C, C B A, ...), so that drifts of the machine hit all alike; the
# median of the rounds is printed with its range. CPU per request is the
# user plus system time of the server's processes (all the receiver's
# threads, nginx's master and workers) over the requests of the round; the
# reader of the receiver's pipe is not counted.
#
# Environment: ROUNDS (default 3, at least 3), DURATION in seconds per
# round (default 5), OUTPUTS (default "null pipe": standard output to
# /dev/null, or into a pipe that cat drains), WRK_THREADS and CONNECTIONS
# to override the client. Loopback only; every wrk run ends by itself; the
# port lock /tmp/vintrale-9666.lock is held for the whole run. Exits
# non-zero when a server fails to answer 200, or when the receiver does not
# end with status 0 after SIGINT.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/vintrale}
rounds=${ROUNDS:-3}
duration=${DURATION:-5}
outputs=${OUTPUTS:-null pipe}
cores=$(nproc)
if [ "$cores" -ge 8 ]; then default_threads=4; else default_threads=$(( cores / 2 > 0 ? cores / 2 : 1 )); fi
threads=${WRK_THREADS:-$default_threads}
connections=${CONNECTIONS:-128}

[ -x "$bin" ] || { echo "no receiver binary at $bin (build first)" >&2; exit 2; }
[ "$rounds" -ge 3 ] || { echo "ROUNDS must be at least 3" >&2; exit 2; }
for tool in wrk nginx flock taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh bench)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/vintrale-scaling.XXXXXX)
chmod 755 "$work"  # nginx workers run as another user
pids=()
receiver=""  # the receiver running, if one is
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
nginx_port=$(free_port 19767)
start_nginx nginx "$threads" "$nginx_port"
nginx_master=$nginx_pid
all_cpus=$(taskset -pc $$ | sed 's/.*: //')
first_cpu=${all_cpus%%[,-]*}

# The receiver, standard output to $1 ("null" or "pipe"), with its own loop
# count ($2 = own) or one loop ($2 = one); sets receiver and loops.
start_receiver() {
  local pin=()
  [ "$2" = one ] && pin=(taskset -c "$first_cpu")
  if [ "$1" = pipe ]; then
    "${pin[@]}" "$bin" > >(cat >/dev/null) &
  else
    "${pin[@]}" "$bin" >/dev/null &
  fi
  receiver=$!
  wait_port "$port" "$receiver"
  [ "$2" = one ] && taskset -apc "$all_cpus" "$receiver" >/dev/null
  loops=$(grep -lx do_epoll_wait /proc/"$receiver"/task/*/wchan 2>/dev/null | wc -l)
  # What a receiver keeps between requests (spares, buffers) in place first.
  run_post "http://127.0.0.1:$port/flash/add" "$work/three.body" "$threads" "$connections" 1
}

failed=0
declare -A url label
url[nginx]="http://127.0.0.1:$nginx_port/flash/add"
label[nginx]="nginx, $threads workers"

# server -> one round's figures; sets RPS and CPU (us per request)
measure() {
  local procs before after pid
  case $1 in
    nginx) pid=$nginx_master ;;
    *) pid=${receiver_of[$1]} ;;
  esac
  mapfile -t procs < <(with_children "$pid")
  before=$(cpu_ticks "${procs[@]}")
  run_post "${url[$1]}" "$work/three.body" "$threads" "$connections" "$2"
  after=$(cpu_ticks "${procs[@]}")
  CPU=$(awk -v t=$(( after - before )) -v hz="$clock_ticks" -v n="$REQUESTS" \
        'BEGIN { printf "%.2f", (n > 0 ? t / hz * 1e6 / n : 0) }')
  if [ "$ERRORS" -ne 0 ]; then
    echo "  ${label[$1]}: $ERRORS socket errors or answers other than 2xx" >&2
    failed=1
  fi
}

stats() {  # median min max of the numbers on stdin
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s\n", m, v[1], v[NR] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b != 0) printf "%.2f", a / b }'; }

echo "scaling of workload 1 (three links, keep-alive): wrk -t$threads -c$connections," \
     "$rounds rounds of $duration s per server, the order reversed every other round"
processor_line
echo "receiver $bin; nginx $(nginx -v 2>&1 | sed 's|.*/||') with $threads workers"
for output in $outputs; do
  # Two receivers cannot share the port: each round starts the one it runs.
  declare -A rps_of=() cpu_of=() loops_of=() receiver_of=()
  servers=(own one nginx)
  label[own]="vintrale" label[one]="vintrale, one loop"
  url[own]="http://127.0.0.1:$port/flash/add" url[one]=${url[own]}
  order=("${servers[@]}")
  for ((r = -1; r < rounds; r++)); do
    for s in "${order[@]}"; do
      if [ "$s" != nginx ]; then
        start_receiver "$output" "$s"
        receiver_of[$s]=$receiver
        loops_of[$s]=$loops
      fi
      if [ "$r" -lt 0 ]; then
        measure "$s" 1  # warm-up, not counted
      else
        measure "$s" "$duration"
        rps_of[$s]+="$RPS " cpu_of[$s]+="$CPU "
      fi
      if [ "$s" != nginx ]; then
        stop_receiver "$receiver" || failed=1
        receiver=""
      fi
    done
    if [ "$r" -ge 0 ]; then
      mapfile -t order < <(printf '%s\n' "${order[@]}" | tac)
    fi
  done
  [ "$output" = pipe ] && where="into a pipe drained by cat" || where="to /dev/null"
  echo "standard output $where"
  printf '  %-22s %5s  %-26s %-26s %7s %7s\n' "" "loops" "requests/s (min-max)" \
    "CPU us/request (min-max)" "req/s x" "CPU x"
  declare -A rps_med=() cpu_med=()
  for s in "${servers[@]}"; do
    read -r m rlo rhi < <(tr ' ' '\n' <<<"${rps_of[$s]}" | grep . | stats)
    rps_med[$s]=$m
    read -r m clo chi < <(tr ' ' '\n' <<<"${cpu_of[$s]}" | grep . | stats)
    cpu_med[$s]=$m
    printf -v "rps_text" '%8.0f (%6.0f-%6.0f)' "${rps_med[$s]}" "$rlo" "$rhi"
    printf -v "cpu_text" '%8.2f (%.2f-%.2f)' "${cpu_med[$s]}" "$clo" "$chi"
    ratio_rps="" ratio_cpu=""
    if [ "$s" != own ]; then
      ratio_rps=$(ratio "${rps_med[own]}" "${rps_med[$s]}")
      ratio_cpu=$(ratio "${cpu_med[own]}" "${cpu_med[$s]}")
    fi
    printf '  %-22s %5s  %-26s %-26s %7s %7s\n' "${label[$s]}" "${loops_of[$s]:-}" \
      "$rps_text" "$cpu_text" "$ratio_rps" "$ratio_cpu"
  done
  unset rps_of cpu_of loops_of receiver_of rps_med cpu_med
done
echo "(medians; loops: the receiver's threads waiting in epoll_wait once it listens;" \
     "req/s x and CPU x: the receiver's median over the row's)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$failed"
