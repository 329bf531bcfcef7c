#!/bin/bash
# The README's examples, run as a reader runs them, and the loops of the
# other documents held to the same skip rule:
#  - the wget and the curl download loops, started as ./build/vintrale and
#    fed what the receiver prints when its port is taken and then a batch,
#    hand exactly the batch's links to the downloader;
#  - the same two loops against the real receiver, downloading two files
#    from a server on loopback, byte for byte, and ending with the receiver
#    at SIGINT;
#  - the manual page's loop is the README's wget loop and the tarball
#    README's loop the README's curl loop (each starting an installed
#    vintrale), and the tarball's runs alike; the Windows README.txt's
#    PowerShell loop, which cannot run here, is the text held below;
#  - the plain and the encrypted hand-off, with the machine's curl and
#    openssl, print their links and are answered "OK", the encrypted one also
#    where the machine's OpenSSL configuration would leave a libcrypto that
#    reads it without AES;
#  - the nftables commands load the README's rule and remove it again;
#  - make run's standard output holds only what the receiver prints, from
#    another folder too (with make's stand-ins for installing and building:
#    scripts/check-fresh-machine.sh runs the real ones).
# The receiver runs in a network namespace of its own, so that port 9666
# meets no other receiver; where none can be made, the test says so and skips.
#   tests/e2e/readme_examples_test.sh build/vintrale
set -eu
bin=$(realpath "${1:?usage: $0 RECEIVER}")
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ "${2:-}" != --inside ]; then
  for flags in "-n" "-r -n"; do
    # shellcheck disable=SC2086
    if unshare $flags true 2> /dev/null; then
      # shellcheck disable=SC2086
      exec unshare $flags bash "$0" "$bin" --inside
    fi
  done
  echo "skip  readme_examples_test: no network namespace can be made here" >&2
  exit 0
fi
ip link set lo up
# Loopback only: no proxy may stand between the downloaders and the server.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy no_proxy NO_PROXY

fail() {
  echo "FAIL  readme_examples_test: $*" >&2
  exit 1
}
# The text of the README's ```sh block after the line <!-- example: NAME -->.
example() {
  awk -v mark="<!-- example: $1 -->" '
    $0 == mark { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$root/README.md"
}
# The indented block of a text file from the line that starts with FIRST to
# the first line that is LAST, indentation and carriage returns taken off.
indented_block() {
  # From the environment, since awk -v would read the backslashes as escapes.
  tr -d '\r' < "$3" | first=$1 last=$2 awk '
    { line = $0; sub(/^    /, "", line) }
    !found && index(line, ENVIRON["first"]) == 1 { found = 1 }
    found { print line }
    found && line == ENVIRON["last"] { exit }'
}

work=$(mktemp -d)
receiver=""
server=""
loop=""
cleanup() {
  for pid in $receiver $server $loop; do kill -KILL "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the download loops, fed ----------------------------------------------------
# What the receiver prints when the port is taken, then one batch.
mkdir -p "$work/fed/build"
cat > "$work/fed/build/vintrale" << 'EOF'
#!/bin/sh
printf '[Error] listen tcp :9666: bind: Address already in use\n'
printf 'https://example.com/a.zip\nhttps://example.com/b.zip\n\n'
EOF
chmod +x "$work/fed/build/vintrale"
wget() { printf 'wget %s\n' "$*"; }
curl() { printf 'curl %s\n' "$*"; }
for tool in wget curl; do
  code=$(example "$tool loop")
  [ -n "$code" ] || fail "README.md has no example '$tool loop'"
  case $code in "./build/vintrale | "*) ;; *) fail "the $tool loop does not start ./build/vintrale: $code" ;; esac
  got=$(cd "$work/fed" && eval "$code")
  case $tool in
    wget) want=$'wget -- https://example.com/a.zip\nwget -- https://example.com/b.zip' ;;
    curl) want=$'curl -fLO -- https://example.com/a.zip\ncurl -fLO -- https://example.com/b.zip' ;;
  esac
  [ "$got" = "$want" ] || fail "the $tool loop ran: $got"
done

# The other documents' loops start an installed vintrale; but for that, each
# is one of the README's.
installed() { printf '%s\n' "$1" | sed '1s|^\./build/vintrale |vintrale |'; }
manual_loop=$(sed -n '/^vintrale | while/,/^done$/p' "$root/docs/vintrale.1" | sed 's/\\-/-/g')
[ "$manual_loop" = "$(installed "$(example "wget loop")")" ] ||
  fail "the manual page's loop is not the README's wget loop: $manual_loop"
tarball_loop=$(indented_block "vintrale | while" "done" "$root/docs/README-linux.txt")
[ "$tarball_loop" = "$(installed "$(example "curl loop")")" ] ||
  fail "the tarball README's loop is not the README's curl loop: $tarball_loop"
vintrale() { "$work/fed/build/vintrale"; }
got=$(eval "$tarball_loop")
[ "$got" = $'curl -fLO -- https://example.com/a.zip\ncurl -fLO -- https://example.com/b.zip' ] ||
  fail "the tarball README's loop ran: $got"
unset -f vintrale wget curl

# PowerShell: the same skip (the empty line, a line starting with "[Error]")
# before a link is fetched.
windows_loop=$(indented_block '.\vintrale.exe | ForEach-Object {' '}' "$root/docs/README-windows.txt")
windows_want=$(cat << 'EOF'
.\vintrale.exe | ForEach-Object {
    if ($_ -ne '' -and -not $_.StartsWith('[Error]')) {
        $name = Split-Path -Leaf ([uri]$_).LocalPath
        Invoke-WebRequest -Uri $_ -OutFile $name
    }
}
EOF
)
[ "$windows_loop" = "$windows_want" ] ||
  fail "README-windows.txt's PowerShell loop is not the one this test knows: $windows_loop"

# ---- the receiver: hand-offs ---------------------------------------------------
await_probe() {
  for _ in $(seq 100); do
    curl -s -o /dev/null http://127.0.0.1:9666/jdcheck.js && return 0
    sleep 0.05
  done
  fail "the receiver did not answer the probe"
}
stop_receiver() {
  kill -INT "$receiver"
  status=0
  wait "$receiver" || status=$?
  receiver=""
  [ "$status" = 0 ] || fail "the receiver ended with status $status after SIGINT"
  [ ! -s "$work/err" ] || fail "the receiver wrote to standard error: $(cat "$work/err")"
}
# A configuration that activates only the null provider: a libcrypto that
# read it would find no AES, and every encrypted hand-off would be refused.
cat > "$work/openssl.cnf" << 'EOF'
openssl_conf = init
[init]
providers = providers
[providers]
null = null
[null]
activate = 1
EOF
# name | what the receiver prints for it
while IFS='|' read -r name printed; do
  OPENSSL_CONF="$work/openssl.cnf" "$bin" > "$work/out" 2> "$work/err" &
  receiver=$!
  await_probe
  hand_off=$(example "$name")
  [ -n "$hand_off" ] || fail "README.md has no example '$name'"
  answer=$(cd "$work" && timeout 20 sh -c "$hand_off" 2> "$work/curl.err") ||
    fail "the $name failed: $(cat "$work/curl.err")"
  [ "$answer" = OK ] || fail "the $name was answered: $answer"
  printf '%b' "$printed" > "$work/want"
  cmp -s "$work/want" "$work/out" || fail "the $name printed: $(od -c "$work/out")"
  stop_receiver
done << 'EOF'
plain hand-off|https://example.com/files/part1.zip\nhttps://example.com/files/part2.zip\n\n
encrypted hand-off|https://example.com/a.zip\nhttps://example.com/b.zip\n\n
EOF

# ---- the download loops, against the receiver ----------------------------------
mkdir "$work/files"
head -c 100000 /dev/urandom > "$work/files/one.bin"
printf 'two\n' > "$work/files/two.txt"
port_file="$work/server.port"
python3 -c '
import functools, http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
open(sys.argv[2], "w").write(str(server.server_address[1]))
server.timeout = 30
for _ in range(8):
    server.handle_request()
' "$work/files" "$port_file" &
server=$!
for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.05; done
port=$(cat "$port_file")
# The children of a process named COMM, by their parent: the loop runs under
# timeout, which starts the loop's shell, which starts the receiver.
children() {
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm _ ppid _ 2> /dev/null < "$stat" || continue
    [ "$ppid" = "$1" ] && [ "$comm" = "($2)" ] && echo "$pid"
  done
  return 0
}
for tool in wget curl; do
  dir="$work/real-$tool"
  mkdir -p "$dir/build"
  ln -s "$bin" "$dir/build/vintrale"
  (cd "$dir" && exec timeout 60 bash -c "$(example "$tool loop")") > /dev/null 2> "$work/loop.err" &
  loop=$!
  await_probe
  answer=$(curl -sS --data-urlencode \
    "urls=http://127.0.0.1:$port/one.bin"$'\n'"http://127.0.0.1:$port/two.txt" \
    http://127.0.0.1:9666/flash/add)
  [ "$answer" = OK ] || fail "the $tool loop's receiver answered: $answer"
  for _ in $(seq 200); do
    cmp -s "$work/files/one.bin" "$dir/one.bin" && cmp -s "$work/files/two.txt" "$dir/two.txt" && break
    sleep 0.05
  done
  cmp -s "$work/files/one.bin" "$dir/one.bin" && cmp -s "$work/files/two.txt" "$dir/two.txt" ||
    fail "the $tool loop did not fetch both files: $(ls "$dir"; cat "$work/loop.err")"
  receiver=$(children "$(children "$loop" bash)" vintrale)
  [ -n "$receiver" ] || fail "the $tool loop's receiver was not found"
  kill -INT "$receiver"
  receiver=""
  status=0
  wait "$loop" || status=$?
  loop=""
  [ "$status" = 0 ] || fail "the $tool loop ended with status $status after the receiver's SIGINT"
done
kill "$server" 2> /dev/null || true
wait "$server" 2> /dev/null || true
server=""

# ---- the nftables commands ------------------------------------------------------
if command -v nft > /dev/null 2>&1; then
  # The one fenced block that starts with "table ", as the network test reads it.
  rule=$(awk '/^```/ { if (inside && text ~ /^table /) { printf "%s", text; exit }
                       inside = !inside; text = ""; next }
              inside { text = text $0 "\n" }' "$root/README.md")
  [ -n "$rule" ] || fail "README.md shows no nftables rule"
  mkdir "$work/nft" && printf '%s\n' "$rule" > "$work/nft/vintrale.nft"
  # The install line needs the network and apt's lock; nft is here already.
  (cd "$work/nft" && example nftables | grep -v '^apt-get install ') > "$work/nft/commands"
  [ "$(wc -l < "$work/nft/commands")" = 2 ] || fail "the nftables example is not a load and a delete"
  (cd "$work/nft" && head -n 1 commands | sh -e) 2> "$work/nft.err" || fail "loading the rule: $(cat "$work/nft.err")"
  nft list table inet vintrale > /dev/null || fail "the rule is not loaded"
  (cd "$work/nft" && tail -n 1 commands | sh -e) 2> "$work/nft.err" || fail "deleting the rule: $(cat "$work/nft.err")"
  ! nft list table inet vintrale > /dev/null 2>&1 || fail "the rule is still loaded"
else
  echo "note  readme_examples_test: no nft here; the nftables commands were not run" >&2
fi

# ---- make run's standard output ------------------------------------------------
# MAKE=true stands in for the installing and building (which go to standard
# error); BUILD names a receiver that prints one batch.
mkdir -p "$work/make/build"
printf '#!/bin/sh\nprintf "https://example.com/a.zip\\n\\n"\n' > "$work/make/build/vintrale"
chmod +x "$work/make/build/vintrale"
printf 'https://example.com/a.zip\n\n' > "$work/make/want"
stand_ins="MAKE=true BUILD=$work/make/build"
# how make is called | where from | exit status | standard output is the receiver's
while IFS='|' read -r how from want_status clean; do
  status=0
  # As a user types it: not as a sub-make of whatever runs this test (make
  # test), which would print its directory lines for a reason of its own.
  # shellcheck disable=SC2086
  (cd "$from" && env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS make $how run $stand_ins) > "$work/make/out" 2> "$work/make/err" || status=$?
  [ "$status" = "$want_status" ] || fail "make $how run from $from ended $status: $(cat "$work/make/err")"
  if [ "$clean" = yes ]; then
    cmp -s "$work/make/want" "$work/make/out" || fail "make $how run from $from printed: $(cat "$work/make/out")"
  else
    grep -q 'make -s -C' "$work/make/err" || fail "make $how run did not say how to call it: $(cat "$work/make/err")"
    ! grep -q example.com "$work/make/out" || fail "make $how run started the receiver"
  fi
done << EOF
|$root|0|yes
-s -C $root|$work|0|yes
--no-print-directory -C $root|$work|0|yes
-C $root|$work|2|no
-w|$root|2|no
EOF
echo "ok    readme_examples_test: the loops (fed, and downloading), the other documents' loops, both hand-offs, the nftables commands and make run's standard output"
