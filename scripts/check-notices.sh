#!/bin/sh
# Keeps the notices true to what the links take in (scripts/notices.sh):
# every static library and object file that the Linux and the Windows link of
# the receiver use has a notice, each Windows notice has its text, and the
# Debian package's copyright file names every file of the Linux link; the
# same for the static programs of the Linux tarballs (each notice has its
# text, which THIRD-PARTY-NOTICES is made of).
#   scripts/check-notices.sh [BUILD_DIR [WINDOWS_BUILD_DIR [STATIC_BUILD_DIR...]]]
#                            (build, build-win, and no static build)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
win=${2:-build-win}
failed=0

files=$(sh scripts/notices.sh --files "$build") || failed=1
for file in $files; do
  grep -Eq "^Files:.*[[:space:]]$(printf '%s' "$file" | sed 's/[.+]/\\&/g')([[:space:]]|\$)" \
    docs/licenses/copyright || {
    echo "check-notices: $file is linked into $build/vintrale but docs/licenses/copyright does not name it" >&2
    failed=1
  }
done
texts() {  # texts BUILD_DIR: each notice of its link has its text
  notices=$(sh scripts/notices.sh "$1") || failed=1
  for notice in $notices; do
    [ -s "docs/licenses/$notice.txt" ] || {
      echo "check-notices: docs/licenses/$notice.txt is missing" >&2
      failed=1
    }
  done
}
texts "$win"
checked="$build/vintrale $win/vintrale.exe"
if [ "$#" -gt 2 ]; then
  shift 2
  for dir in "$@"; do
    texts "$dir"
    checked="$checked $dir/vintrale"
  done
fi
[ "$failed" -eq 0 ] && echo "check-notices: $checked: every linked file has its notice"
exit "$failed"
