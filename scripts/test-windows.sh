#!/bin/sh
# Cross-builds vintrale.exe and runs the end-to-end tests against it under
# Wine, in a fresh temporary prefix, headless. Needs the Linux build in
# build/ (for the test binary).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVINTRALE_WERROR=ON
cmake --build build-win
file build-win/vintrale.exe | grep -q 'PE32+ executable (console) x86-64'
# File properties and manifest, carrying the version of project().
version=$(sed -n 's/^project(vintrale VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
python3 tests/platform/win/exe_resources.py build-win/vintrale.exe "$version"
# The zip's README.txt: plain ASCII text, every line ended by CR LF.
python3 -c 'import sys; t = open(sys.argv[1], "rb").read()
sys.exit(not (t.isascii() and t.endswith(b"\r\n") and t.count(b"\n") == t.count(b"\r\n")))' \
  docs/README-windows.txt

WINEPREFIX=$(mktemp -d /tmp/vintrale-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY || true
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true

VINTRALE_BIN="$PWD/build-win/vintrale.exe" VINTRALE_RUNNER=/usr/lib/wine/wine64 \
  ./build/tests/e2e_tests --gtest_brief=1
# In a terminal, through Wine's console instead of pipes; the helper raises
# Ctrl+Break, which no terminal can type.
x86_64-w64-mingw32-g++-posix -std=c++23 -O2 -Wall -Wextra -Werror -municode -static -s \
  -o build-win/console_event.exe tests/e2e/win/console_event.cpp
python3 tests/e2e/screen_test.py --console-event build-win/console_event.exe \
  /usr/lib/wine/wine64 "$PWD/build-win/vintrale.exe"
