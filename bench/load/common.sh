# shellcheck shell=bash
# The sourcing script sets here and work and reads what the helpers set.
# shellcheck disable=SC2034,SC2154
# What the load benchmarks beside run.sh share: the bodies they post, the
# port lock, nginx, the CPU time of a server and the stop of the receiver.
# Sourced, not run; the sourcing script sets `here` (this folder) and `work`
# (its scratch folder, removed at its end) first, and appends what it starts
# to `pids`, which its cleanup ends.
#
# run.sh sources it too, for the payloads, the ports and the CPU time.

port=9666
clock_ticks=$(getconf CLK_TCK)

# Form encoding as a browser does it: letters, digits and "*-._" stay, a
# space becomes '+', everything else %XX.
form_encode() {
  local LC_ALL=C s=$1 out="" c hex i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case $c in
      [a-zA-Z0-9.*_-]) out+=$c ;;
      ' ') out+=+ ;;
      *) printf -v hex '%%%02X' "'$c"; out+=$hex ;;
    esac
  done
  printf '%s' "$out"
}

# Links of the kind file hosts hand out.
link() {
  printf 'https://files.example.com/d/%08x/holiday-video-2024.part%d.rar' $(( $1 * 2654435761 % 4294967296 )) "$1"
}

links_crlf() {  # the first $1 links, CR LF separated
  local i text=""
  for ((i = 1; i <= $1; i++)); do
    text+=$(link "$i")
    [ "$i" -lt "$1" ] && text+=$'\r\n'
  done
  printf '%s' "$text"
}

# $work/three.body (workload 1: three links) and $work/big.body (workload 3:
# 780 links in 64 KiB, the encoding done once, the links repeating).
make_bodies() {
  local big sep body
  printf 'urls=%s' "$(form_encode "$(links_crlf 3)")" >"$work/three.body"
  big=$(form_encode "$(links_crlf 10)")
  sep=$(form_encode $'\r\n')
  body="urls=$big"
  while [ $(( ${#body} + ${#sep} + ${#big} )) -le 65536 ]; do body+="$sep$big"; done
  printf '%s' "$body" >"$work/big.body"
}

# Free loopback ports for nginx.
free_port() {
  local p
  for p in $(seq "$1" $(( $1 + 200 ))); do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  echo "no free port near $1" >&2; exit 2
}

wait_port() {  # port, pid: until it accepts, at most 5 s
  local i
  for ((i = 0; i < 500; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || { echo "server $2 ended before listening" >&2; exit 1; }
    sleep 0.01
  done
  echo "nothing listens on $1 after 5 s" >&2; exit 1
}

# The receiver's port, for the whole run: other runs on this machine share it.
hold_port_lock() {
  exec 9>/tmp/vintrale-9666.lock
  flock 9
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "port $port is taken by a process that does not hold the port lock" >&2; exit 1
  fi
}

start_nginx() {  # name, workers, port; sets nginx_pid (the master)
  local prefix=$work/$1
  mkdir -p "$prefix"
  sed -e "s|@PREFIX@|$prefix|g; s|@PORT@|$3|g; s|@WORKERS@|$2|g" "$here/nginx.conf.in" \
    >"$prefix/nginx.conf"
  nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  wait_port "$3" "$nginx_pid"
}

# The pids whose CPU time counts for a server: the pid given and, for
# nginx's master, its workers.
with_children() {
  echo "$1"
  cat /proc/"$1"/task/*/children 2>/dev/null | tr ' ' '\n' | grep . || true
}

# User plus system CPU time, in clock ticks, of the processes given: fields
# 14 and 15 of /proc/PID/stat, which count all the threads of a process,
# ended ones too.
cpu_ticks() {
  local pid stat total=0 f
  for pid in "$@"; do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    read -ra f <<<"${stat##*) }"  # the fields after the command's name
    total=$(( total + f[11] + f[12] ))
  done
  echo "$total"
}

# wrk against a URL with a body; sets RPS, REQUESTS and ERRORS (socket
# errors plus answers other than 2xx).
#   run_post URL BODY_FILE THREADS CONNECTIONS SECONDS
run_post() {
  local out line socket_errors bad_status
  out=$(BENCH_BODY=$2 BENCH_CLOSE=0 \
        wrk -t"$3" -c"$4" -d"$5"s --timeout 5s -s "$here/post.lua" "$1")
  line=$(grep '^RESULT ' <<<"$out") || { echo "wrk printed no result: $out" >&2; exit 1; }
  read -r _ RPS _ socket_errors bad_status REQUESTS <<<"$line"
  ERRORS=$(( socket_errors + bad_status ))
}

# Interrupts the receiver $1; fails (returns 1) unless it ends with status 0.
stop_receiver() {
  local i status=0
  kill -INT "$1"
  for ((i = 0; i < 300; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.01
  done
  if kill -0 "$1" 2>/dev/null; then
    echo "vintrale still runs 3 s after SIGINT" >&2
    kill -KILL "$1"
  fi
  wait "$1" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "vintrale ended with status $status after SIGINT (expected 0)" >&2
    return 1
  fi
}

processor_line() {
  echo "processor: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
       "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
