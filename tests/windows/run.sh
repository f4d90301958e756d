#!/usr/bin/env bash
# Runs the Windows programs' tests under wine: first the C++ unit suites of build-windows/
# (ctest runs each test program through wine, the toolchain's emulator), then every
# tests/windows/*_test.sh, each given the native build's bin folder and the Windows build's.
# One wine server stays up for the whole run (a program started without one costs seconds to
# start it), with a wine prefix of its own inside build-windows/.
#
#   tests/windows/run.sh [NATIVE_BUILD [WINDOWS_BUILD]]     (default: build, build-windows)
#   JOBS=N  parallel test programs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
native=$(realpath "${1:-build}")
windows=$(realpath "${2:-build-windows}")
jobs=${JOBS:-$(nproc)}

wine=$(command -v wine || command -v wine64 || true)
if [[ -z $wine ]]; then
  echo "tests/windows: SKIPPED: wine is not installed and could not be (scripts/build-windows installs it)"
  exit 0
fi
if [[ ! -d $windows/bin ]]; then
  echo "tests/windows: no Windows build in $windows; run scripts/build-windows first" >&2
  exit 1
fi

export WINEPREFIX=$windows/wine
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and their installer would ask on first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "tests/windows: making the wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w  # until the prefix is written whole
fi
wineserver -p 2>/dev/null || true  # a server already up (persistent or not) serves as well
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# The first program starts the server's services; later ones start at once.
wineboot >/dev/null 2>&1 || true

# Where wine behaves unlike Windows, the test is left out by name. One pattern a line, each with
# its reason; the patterns go to every test program as GTEST_FILTER's negative part.
WINE_DIFFERENCES=(
)
filter="*"
if ((${#WINE_DIFFERENCES[@]})); then
  filter="*-$(IFS=:; echo "${WINE_DIFFERENCES[*]}")"
fi

echo "== C++ unit suites under wine"
(cd "$windows" && GTEST_FILTER="$filter" ctest -j"$jobs" --output-on-failure)

status=0
for t in tests/windows/*_test.sh; do
  [[ -e $t ]] || continue
  echo "== $(basename "$t" .sh)"
  "$t" "$native/bin" "$windows/bin" || status=1
done
exit "$status"
