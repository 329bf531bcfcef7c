#!/bin/bash
# The README's examples, run as a reader runs them:
#  - the wget and the curl download loops, fed what the receiver prints when
#    its port is taken and then a batch, fetch exactly the batch's links;
#  - the manual page's loop is the README's wget loop;
#  - the encrypted hand-off, with the machine's openssl and curl, prints its
#    two links and is answered "OK", also where the machine's OpenSSL
#    configuration would leave a libcrypto that reads it without AES.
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

# ---- the download loops ------------------------------------------------------
# What the receiver prints when the port is taken, then one batch.
vintrale() {
  printf '[Error] listen tcp :9666: bind: Address already in use\n'
  printf 'https://example.com/a.zip\nhttps://example.com/b.zip\n\n'
}
wget() { printf 'wget %s\n' "$*"; }
curl() { printf 'curl %s\n' "$*"; }
for tool in wget curl; do
  loop=$(example "$tool loop")
  [ -n "$loop" ] || fail "README.md has no example '$tool loop'"
  got=$(eval "$loop")
  case $tool in
    wget) want=$'wget -- https://example.com/a.zip\nwget -- https://example.com/b.zip' ;;
    curl) want=$'curl -fLO -- https://example.com/a.zip\ncurl -fLO -- https://example.com/b.zip' ;;
  esac
  [ "$got" = "$want" ] || fail "the $tool loop ran: $got"
done
unset -f vintrale wget curl

manual_loop=$(sed -n '/^vintrale | while/,/^done$/p' "$root/docs/vintrale.1" | sed 's/\\-/-/g')
[ "$manual_loop" = "$(example "wget loop")" ] ||
  fail "the manual page's loop is not the README's: $manual_loop"

# ---- the encrypted hand-off ----------------------------------------------------
work=$(mktemp -d)
receiver=""
trap '[ -z "$receiver" ] || kill -KILL "$receiver" 2> /dev/null; rm -rf "$work"' EXIT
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
OPENSSL_CONF="$work/openssl.cnf" "$bin" > "$work/out" 2> "$work/err" &
receiver=$!
for _ in $(seq 100); do
  curl -s -o /dev/null http://127.0.0.1:9666/jdcheck.js && break
  sleep 0.05
done
hand_off=$(example "encrypted hand-off")
[ -n "$hand_off" ] || fail "README.md has no example 'encrypted hand-off'"
answer=$(cd "$work" && timeout 20 bash -c "$hand_off" 2> "$work/curl.err") ||
  fail "the encrypted hand-off failed: $(cat "$work/curl.err")"
[ "$answer" = OK ] || fail "the encrypted hand-off was answered: $answer"
printf 'https://example.com/a.zip\nhttps://example.com/b.zip\n\n' > "$work/want"
cmp -s "$work/want" "$work/out" || fail "the encrypted hand-off printed: $(od -c "$work/out")"

kill -INT "$receiver"
status=0
wait "$receiver" || status=$?
receiver=""
[ "$status" = 0 ] || fail "the receiver ended with status $status after SIGINT"
[ ! -s "$work/err" ] || fail "the receiver wrote to standard error: $(cat "$work/err")"
echo "ok    readme_examples_test: both loops, the manual's loop and the encrypted hand-off"
