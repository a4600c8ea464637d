#!/bin/sh
# Runs the serial pair tests of platform_test.exe under Wine against a pseudo-terminal pair:
# socat joins two pseudo-terminals, and two COM names of the build tree's Wine prefix are linked
# to them (Wine opens COMn through dosdevices/comn). Exits 77 (skipped) without socat.
#   serial_pair_wine_test.sh WINE_RUN PLATFORM_TEST_EXE WINEPREFIX
set -eu
wine_run=$1 test_exe=$2 prefix=$3
command -v socat >/dev/null || { echo "socat not installed: skipped"; exit 77; }
# Creates the prefix (and its dosdevices folder) when this is the tree's first Wine run.
"$wine_run" cmd /c exit 0 >/dev/null 2>&1 || true

work=$(mktemp -d)
socat_pid=
cleanup() {
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null
  rm -f "$prefix/dosdevices/com$a" "$prefix/dosdevices/com$b"
  rm -rf "$work"
}
# COM numbers of this run's own, so that two runs at once do not share a pair.
a=$(( ($$ % 400) * 2 + 100 )) b=$(( ($$ % 400) * 2 + 101 ))
trap cleanup EXIT INT TERM
socat "pty,rawer,link=$work/a" "pty,rawer,link=$work/b" </dev/null >/dev/null 2>&1 &
socat_pid=$!
for _ in $(seq 100); do [ -e "$work/a" ] && [ -e "$work/b" ] && break; sleep 0.05; done
[ -e "$work/a" ] && [ -e "$work/b" ] || { echo "socat made no pseudo-terminals"; exit 1; }
ln -sf "$(readlink -f "$work/a")" "$prefix/dosdevices/com$a"
ln -sf "$(readlink -f "$work/b")" "$prefix/dosdevices/com$b"
RCU_TEST_SERIAL_PAIR="COM$a,COM$b" WINEDEBUG=-all "$wine_run" "$test_exe" --gtest_filter='SerialPair.*'
