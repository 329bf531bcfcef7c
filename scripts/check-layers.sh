#!/bin/sh
# The include rule between the program's modules and the parts of the HTTP
# layer: each folder of src/ may include only the folders listed for it, so
# nothing calls upward. Run by make lint; exits non-zero on any include
# that breaks the rule.
set -eu
cd "$(dirname "$0")/.."

# folder (or file) under src/ | the project includes it may use, as prefixes
rules='
core/|core/ platform/cpu/ platform/text/ platform/unicode/ platform/aes/ platform/memory
platform/http/protocol/|platform/http/protocol/ platform/cpu/ platform/text/ platform/unicode/ platform/memory/
platform/http/config.hpp|platform/http/protocol/
platform/http/memory/|platform/http/memory/ platform/http/protocol/ platform/http/config.hpp platform/memory platform/cpu/
platform/http/serving/|platform/http/ platform/cpu/ platform/text/ platform/memory platform/process
platform/console/|platform/console/ platform/unicode/ platform/memory/
platform/|platform/
handler/|handler/ core/ platform/
'

status=0
for file in $(git ls-files 'src/*.cpp' 'src/*.hpp'); do
  path=${file#src/}
  allowed=$(printf '%s\n' "$rules" | while IFS='|' read -r folder prefixes; do
    [ -n "$folder" ] || continue
    case "$path" in "$folder"*) printf '%s\n' "$prefixes"; break ;; esac
  done)
  [ -n "$allowed" ] || continue  # main.cpp may include anything
  for included in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
    ok=no
    for prefix in $allowed; do
      case "$included" in "$prefix"*) ok=yes; break ;; esac
    done
    if [ "$ok" = no ]; then
      echo "check-layers: $file includes $included, outside what ${path%%/*} may use" >&2
      status=1
    fi
  done
done
# The link decoding knows no HTTP: not even Boost's headers.
if git grep -n '#include <boost/' -- src/core >&2; then
  echo "check-layers: src/core includes Boost" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "check-layers: every include within its layer"
exit "$status"
