#!/usr/bin/env bash
# Load benchmark: the receiver against nginx and against the ceiling of one
# event loop on the same machine, in the same run.
#
#   bench/load/run.sh [path/to/vintrale]      (default: build/vintrale)
#
# nginx, answering every post with a fixed "OK" and never reading the form,
# stands for what an HTTP answer costs here; bare_loop.c, a single-threaded
# epoll loop that answers a fixed 200 and parses nothing, for what one loop
# can do at all. The figures that matter are the ratios. Each workload is
# run in alternating rounds (receiver, nginx, bare loop, receiver, ...) so
# that drifts of the machine hit all alike, and the median of the rounds is
# printed with their range.
#
# The receiver's standard output goes into a pipe that a reader drains, as a
# downloader's pipeline does, and then, in a second table, to /dev/null. The
# pipe's table has one more reference: the bare loop that prints, which
# writes the bytes the receiver prints for each request (its links, each
# with a line feed, and an empty line) into the same kind of pipe, for the
# ceiling of a loop that prints.
#
# Besides requests/s and p99 latency, each round measures the CPU time (user
# plus system) that the server spent in it: the receiver with all its
# threads, nginx's master and workers, a bare loop. Divided by the requests
# of the round it gives CPU per request, the figure that shows what a
# request costs when there are cores to spare and requests/s only says how
# fast the load generator is. The processes that drain the pipes are not
# counted.
#
# Environment: ROUNDS (default 3, at least 3), DURATION in seconds per round
# (default 5), WRK_THREADS (default 1: the generator shares the cores),
# WORKLOADS (the numbers of the workloads to run, default all: "1 2 3 4 5"),
# OUTPUTS (where the receiver's standard output goes, default "pipe null").
#
# The receiver listens on port 9666, which other runs on this machine share:
# the port lock /tmp/vintrale-9666.lock is held for the whole run. Only
# loopback is used; every wrk run ends by itself. Exits non-zero when a
# server fails to answer 200, or when the receiver does not end with status
# 0 after SIGINT.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/vintrale}
rounds=${ROUNDS:-3}
duration=${DURATION:-5}
wrk_threads=${WRK_THREADS:-1}
only=" ${WORKLOADS:-1 2 3 4 5} "
outputs=${OUTPUTS:-pipe null}
port=9666

[ -x "$bin" ] || { echo "no receiver binary at $bin (build first)" >&2; exit 2; }
[ "$rounds" -ge 3 ] || { echo "ROUNDS must be at least 3" >&2; exit 2; }
for tool in wrk nginx openssl flock cc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh bench)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/vintrale-load.XXXXXX)
chmod 755 "$work"  # nginx workers run as another user
pids=()
declare -A server_pid=()  # server -> the pid to measure (nginx: the master)
# The payload helpers, the free port, the wait for a port and the CPU time
# of a server, as the other load benchmarks use them.
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"
cleanup() {
  for pid in "${pids[@]}" ${server_pid[bareprint]:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- payloads ------------------------------------------------------------

# What the receiver prints for a post of these links: each with a line
# feed, then an empty line. The bare loop that prints writes it per request.
batch_of() {  # links, times: links 1..$1, $2 times over
  local i
  for ((i = 0; i < $2; i++)); do links_crlf "$1" | tr -d '\r'; printf '\n'; done
  printf '\n'
}

printf 'urls=%s' "$(form_encode "$(links_crlf 3)")" >"$work/three.body"
batch_of 3 1 >"$work/three.batch"

# 780 links in 64 KiB; the encoding is done once, the links repeat.
big=$(form_encode "$(links_crlf 10)")
sep=$(form_encode $'\r\n')
body="urls=$big"
repeats=1
while [ $(( ${#body} + ${#sep} + ${#big} )) -le 65536 ]; do body+="$sep$big"; repeats=$((repeats + 1)); done
printf '%s' "$body" >"$work/big.body"
batch_of 10 "$repeats" >"$work/big.batch"

key=31323334353637383930313233343536  # "1234567890123456", also the IV
{ links_crlf 3 | tr -d '\r'; printf '\n'; } >"$work/plain"
# Zero bytes fill the last block; the receiver drops them as unprintable.
size=$(wc -c <"$work/plain")
head -c $(( (16 - size % 16) % 16 )) /dev/zero >>"$work/plain"
crypted=$(openssl enc -aes-128-cbc -K "$key" -iv "$key" -nopad -in "$work/plain" | openssl base64 -A)
printf 'jk=%s&crypted=%s' "$(form_encode "function f(){ return '$key';}")" \
  "$(form_encode "$crypted")" >"$work/crypted.body"
cp "$work/three.batch" "$work/crypted.batch"

# ---- servers -------------------------------------------------------------

start_nginx() {  # name, workers, port
  local prefix=$work/$1
  mkdir -p "$prefix"
  sed -e "s|@PREFIX@|$prefix|g; s|@PORT@|$3|g; s|@WORKERS@|$2|g" "$here/nginx.conf.in" \
    >"$prefix/nginx.conf"
  nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" &
  pids+=($!)
  server_pid[$1]=$!
  wait_port "$3" "$!"
}

exec 9>/tmp/vintrale-9666.lock
flock 9
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "port $port is taken by a process that does not hold the port lock" >&2; exit 1
fi

nginx1_port=$(free_port 19667)
start_nginx nginx1 1 "$nginx1_port"
nginx2_port=$(free_port $(( nginx1_port + 1 )))
start_nginx nginx2 2 "$nginx2_port"
cc -O2 -o "$work/bare_loop" "$here/bare_loop.c"
bare_port=$(free_port $(( nginx2_port + 1 )))
"$work/bare_loop" "$bare_port" &
pids+=($!)
server_pid[bare]=$!
wait_port "$bare_port" "$!"

declare -A url=(
  [vintrale]="http://127.0.0.1:$port"
  [nginx1]="http://127.0.0.1:$nginx1_port"
  [nginx2]="http://127.0.0.1:$nginx2_port"
  [bare]="http://127.0.0.1:$bare_port"
)
declare -A label=([vintrale]="vintrale" [nginx1]="nginx, 1 worker" [nginx2]="nginx, 2 workers"
                  [bare]="bare epoll loop" [bareprint]="bare loop that prints")

# The bare loop that prints, for one workload: it prints the batch file $1
# into a drained pipe.
start_bare_printing() {
  local p
  p=$(free_port $(( bare_port + 1 )))
  "$work/bare_loop" "$p" "$1" > >(cat >/dev/null) &
  server_pid[bareprint]=$!
  url[bareprint]="http://127.0.0.1:$p"
  wait_port "$p" "${server_pid[bareprint]}"
}

stop_bare_printing() {
  kill "${server_pid[bareprint]}"
  wait "${server_pid[bareprint]}" 2>/dev/null || true
  unset 'server_pid[bareprint]'
}

# The pids whose CPU time counts for a server, one a line: nginx's master
# and its workers, or the one process of the others.
server_pids() {
  local pid=${server_pid[$1]} child
  echo "$pid"
  case $1 in
    nginx*) for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do echo "$child"; done ;;
  esac
}

# The receiver, its standard output into a drained pipe ("pipe") or to
# /dev/null ("null"); sets vintrale_pid.
start_vintrale() {
  if [ "$1" = pipe ]; then
    "$bin" > >(cat >/dev/null) &
  else
    "$bin" >/dev/null &
  fi
  vintrale_pid=$!
  server_pid[vintrale]=$vintrale_pid
  wait_port "$port" "$vintrale_pid"
}

# Interrupts the receiver; fails the run unless it ends with status 0.
stop_vintrale() {
  local i status=0
  kill -INT "$vintrale_pid"
  for ((i = 0; i < 300; i++)); do
    kill -0 "$vintrale_pid" 2>/dev/null || break
    sleep 0.01
  done
  if kill -0 "$vintrale_pid" 2>/dev/null; then
    echo "vintrale still runs 3 s after SIGINT" >&2
    kill -KILL "$vintrale_pid"
  fi
  wait "$vintrale_pid" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "vintrale ended with status $status after SIGINT (expected 0)" >&2
    failed=1
  else
    echo "vintrale ended with status 0 after SIGINT"
  fi
}

# ---- workloads -----------------------------------------------------------

# name | path | body | connections | Connection: close | references
# The closing workload runs first: the TIME_WAIT entries it leaves on the
# port (one per request) slow down new connections to it for a minute, and
# by the end of the run they are gone, for the next user of the port.
workloads=(
  "4 three links, Connection: close, 64 connections|/flash/add|three|64|1|nginx1 bare"
  "1 three links, keep-alive, 64 connections|/flash/add|three|64|0|nginx1 nginx2 bare"
  "2 three links, keep-alive, 1 connection|/flash/add|three|1|0|nginx1 bare"
  "3 64 KiB body (780 links), keep-alive, 64 connections|/flash/add|big|64|0|nginx1 bare"
  "5 encrypted three links, keep-alive, 64 connections|/flash/addcrypted2|crypted|64|0|nginx1 bare"
)

failed=0
# server, path, body, connections, close, seconds; sets RPS, P99 (us) and
# CPU, the server's CPU time per request in us
run_wrk() {
  local out line socket_errors bad_status requests before after procs
  mapfile -t procs < <(server_pids "$1")
  before=$(cpu_ticks "${procs[@]}")
  out=$(BENCH_BODY="$work/$3.body" BENCH_CLOSE=$5 \
        wrk -t"$wrk_threads" -c"$4" -d"$6"s --timeout 5s -s "$here/post.lua" "${url[$1]}$2")
  after=$(cpu_ticks "${procs[@]}")
  line=$(grep '^RESULT ' <<<"$out") || { echo "wrk printed no result: $out" >&2; exit 1; }
  read -r _ RPS P99 socket_errors bad_status requests <<<"$line"
  CPU=$(awk -v t=$(( after - before )) -v hz="$clock_ticks" -v n="$requests" \
        'BEGIN { printf "%.3f", (n > 0 ? t / hz * 1e6 / n : 0) }')
  if [ "$bad_status" -ne 0 ] || [ "$socket_errors" -ne 0 ]; then
    echo "  ${label[$1]}: $bad_status answers other than 2xx, $socket_errors socket errors" >&2
    if [ "$bad_status" -ne 0 ]; then failed=1; fi
  fi
}

# a over b with two decimals; empty when b is 0
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b != 0) printf "%.2f", a / b }'; }
ms() { awk -v x="$1" 'BEGIN { print x / 1000 }'; }  # us to ms

# median, min and max of the numbers on stdin, as "median min max"
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s\n", m, v[1], v[NR] }'
}

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
for output in $outputs; do
load_start=$(cut -d' ' -f1 /proc/loadavg)
start_vintrale "$output"
declare -A table=()  # workload number -> its lines

for entry in "${workloads[@]}"; do
  IFS='|' read -r name path body conns close refs <<<"$entry"
  [[ $only == *" ${name%% *} "* ]] || continue
  servers=(vintrale $refs)
  if [ "$output" = pipe ]; then
    start_bare_printing "$work/$body.batch"
    servers+=(bareprint)
  fi
  for s in "${servers[@]}"; do run_wrk "$s" "$path" "$body" "$conns" "$close" 1; done
  declare -A rps_of=() p99_of=() cpu_of=()
  for ((r = 0; r < rounds; r++)); do
    for s in "${servers[@]}"; do
      run_wrk "$s" "$path" "$body" "$conns" "$close" "$duration"
      rps_of[$s]+="$RPS "
      p99_of[$s]+="$P99 "
      cpu_of[$s]+="$CPU "
    done
  done
  [ "$output" = pipe ] && stop_bare_printing
  declare -A rps_med=() rps_range=() p99_med=() p99_range=() cpu_med=() cpu_range=()
  for s in "${servers[@]}"; do
    read -r m lo hi < <(tr ' ' '\n' <<<"${rps_of[$s]}" | grep . | stats)
    rps_med[$s]=$m
    printf -v "rps_range[$s]" '%8.0f (%6.0f-%6.0f)' "$m" "$lo" "$hi"
    read -r m lo hi < <(tr ' ' '\n' <<<"${p99_of[$s]}" | grep . | stats)
    p99_med[$s]=$m
    printf -v "p99_range[$s]" '%8.3f (%.3f-%.3f)' \
      "$(ms "$m")" "$(ms "$lo")" "$(ms "$hi")"
    read -r m lo hi < <(tr ' ' '\n' <<<"${cpu_of[$s]}" | grep . | stats)
    cpu_med[$s]=$m
    printf -v "cpu_range[$s]" '%8.2f (%.2f-%.2f)' "$m" "$lo" "$hi"
  done
  lines="$name"$'\n'
  for s in "${servers[@]}"; do
    ratio_rps="" ratio_p99="" ratio_cpu="" cpu_nginx1=""
    if [ "$s" != vintrale ]; then
      ratio_rps=$(ratio "${rps_med[vintrale]}" "${rps_med[$s]}")
      ratio_p99=$(ratio "${p99_med[vintrale]}" "${p99_med[$s]}")
      ratio_cpu=$(ratio "${cpu_med[vintrale]}" "${cpu_med[$s]}")
    fi
    [ -n "${cpu_med[nginx1]:-}" ] && cpu_nginx1=$(ratio "${cpu_med[$s]}" "${cpu_med[nginx1]}")
    printf -v line '  %-21s %-24s %-24s %-24s %7s %7s %7s %9s' "${label[$s]}" \
      "${rps_range[$s]}" "${p99_range[$s]}" "${cpu_range[$s]}" \
      "$ratio_rps" "$ratio_p99" "$ratio_cpu" "$cpu_nginx1"
    lines+="$line"$'\n'
  done
  table[${name%% *}]=$lines
  echo "workload ${name%% *} done" >&2
  unset rps_of p99_of cpu_of rps_med rps_range p99_med p99_range cpu_med cpu_range
done

[ "$output" = pipe ] && where="into a pipe drained by cat" || where="to /dev/null"
echo "processor: $cpu, $(nproc) cores; load average $load_start when this table began"
echo "vintrale $bin, standard output $where; nginx $(nginx -v 2>&1 | sed 's|.*/||')," \
     "wrk -t$wrk_threads; $rounds rounds of ${duration} s per server, alternating"
# The CPU heading is typed out to its width: printf pads by bytes, and "µ" takes two.
printf '  %-21s %-24s %-24s %s %7s %7s %7s %9s\n' "" "requests/s (min-max)" \
  "p99 ms (min-max)" "CPU µs/request (min-max)" "req/s x" "p99 x" "CPU x" "CPU/ngx1"
for n in $(printf '%s\n' "${!table[@]}" | sort -n); do printf '%s' "${table[$n]}"; done
echo "(medians; req/s x, p99 x and CPU x: the receiver's median over the row's;" \
     "CPU/ngx1: the row's CPU per request over nginx's with 1 worker)"
stop_vintrale
unset table
done
exit "$failed"
