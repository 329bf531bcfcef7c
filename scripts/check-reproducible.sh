#!/bin/sh
# Builds the release twice, from two fresh clones of the last commit in
# folders of different names and lengths, one after the other, and fails
# unless the .deb, the .zip and the .exe in it, the two Linux tarballs and
# the source archive (all of SHA256SUMS) are the same bytes.
# Uncommitted changes are not part of it: commit first.
#   scripts/check-reproducible.sh      (about 10 minutes on 2 busy cores)
set -eu
cd "$(dirname "$0")/.."
root=$PWD
commit=$(git rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/vintrale-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT

for clone in a bb; do
  git clone -q --no-hardlinks "$root" "$work/$clone"
  git -C "$work/$clone" checkout -q --detach "$commit"
  echo "check-reproducible: building the release in $work/$clone" >&2
  if ! sh "$work/$clone/scripts/package.sh" release > "$work/$clone.log" 2>&1; then
    tail -n 30 "$work/$clone.log" >&2
    exit 1
  fi
  (cd "$work/$clone" && sha256sum build-win/vintrale.exe && cat out/SHA256SUMS) > "$work/$clone.sums"
done
if ! cmp -s "$work/a.sums" "$work/bb.sums"; then
  echo "check-reproducible: two builds of $commit differ:" >&2
  diff "$work/a.sums" "$work/bb.sums" >&2 || true
  exit 1
fi
echo "check-reproducible: two builds of $commit give the same bytes:"
cat "$work/a.sums"
