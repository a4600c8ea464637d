#!/usr/bin/env bash
# The native window under Xvfb: starts its own X server, runs `rcu-assistant --self-test`, checks
# the page's calls, a burst of events and one event too large for a single script through the
# real web view, takes a screenshot, closes the window through the before-close check and the
# shut-down, and checks the exit and the journal. Exit 77 (skipped) when Xvfb is not installed.
#
# usage: window_test.sh <rcu-assistant> <work-dir>
set -uo pipefail

program=$1
work=$2
readonly kStartSeconds=60   # window up, page loaded, calls and events done
readonly kExitSeconds=30    # from "close" to the end of the process

if ! command -v Xvfb >/dev/null; then
  echo "SKIP: Xvfb is not installed (scripts/setup.sh installs it)"
  exit 77
fi

# A folder of this run's own, so that two runs from one build tree at once keep their files;
# folders of runs older than an hour go.
mkdir -p "$work"
find "$work" -mindepth 1 -maxdepth 1 -name 'run.*' -mmin +60 -exec rm -rf {} +
work=$(mktemp -d "$work/run.XXXXXX")
mkdir -p "$work/program"
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  exec 3>&- 2>/dev/null
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- standard output"; cat "$work/out.txt" 2>/dev/null
  echo "--- standard error"; tail -n 40 "$work/err.txt" 2>/dev/null
  exit 1
}

# Xvfb picks a free display number itself and writes it once it takes connections, so that two
# runs at once never race for one number.
# -br: a black root window, so the window's edges show in the screenshot.
Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp -br 4>"$work/display.txt" >"$work/xvfb.txt" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 100); do
  read -r display 2>/dev/null <"$work/display.txt" && break   # fails until the whole line is in
  display=
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.txt")"
  sleep 0.1
done
[ -n "$display" ] || fail "Xvfb did not come up"
export DISPLAY=":$display"
# GTK's file chooser writes GSettings; without a session bus keep them in memory.
export GSETTINGS_BACKEND=memory

mkfifo "$work/stdin"
DISPLAY=":$display" "$program" --self-test --program-dir "$work/program" \
  <"$work/stdin" >"$work/out.txt" 2>"$work/err.txt" &
app_pid=$!
exec 3>"$work/stdin"   # held open: the window closes when a "close" line or the end arrives

wait_for() {  # wait_for <seconds> <pattern in out.txt>
  local deadline=$((SECONDS + $1))
  while [ $SECONDS -lt $deadline ]; do
    grep -q -- "$2" "$work/out.txt" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

wait_for $kStartSeconds "^self-test: events " || fail "the self-test did not finish"
wait_for 5 "^self-test: ready" || fail "no ready line"
grep -q '^self-test: call {"id":1,"result":\["0.0.0.0"' "$work/out.txt" || fail "LocalIPs did not answer through the web view"
grep -qF 'self-test: call {"id":2,"error":"未知方法：NoSuchMethod"}' "$work/out.txt" || fail "an unknown method did not fail clearly"
grep -qF 'self-test: call {"id":3,"result":false}' "$work/out.txt" || fail "WindowIsMaximised did not answer"
grep -qF 'self-test: call {"id":null,"error":"调用帧不是有效的 JSON：' "$work/out.txt" || fail "a malformed frame was not refused"
grep -q "out of order" "$work/out.txt" && fail "events arrived out of order"
batches=$(sed -n 's/^self-test: events 1000 in \([0-9]*\) batches$/\1/p' "$work/out.txt")
[ -n "$batches" ] || fail "the 1000 events did not all arrive"
[ "$batches" -lt 1000 ] || fail "events were not batched ($batches deliveries for 1000 events)"
# A frame too large for one script (a finished read's session) comes in pieces, after the burst.
wait_for 30 "^self-test: large event " || fail "the large event did not arrive"
grep -q "^self-test: large event self-test-large 4500000 after 1000$" "$work/out.txt" ||
  fail "the large event arrived damaged or out of order: $(grep '^self-test: large event' "$work/out.txt")"

# The screenshot, with the file dialog the self-test left open: the window stands at 0,0 (no
# window manager) and is 1360 x 900.
import_cmd=$(command -v import || true)
if [ -n "$import_cmd" ]; then
  sleep 1  # let the dialog map
  "$import_cmd" -window root "$work/screenshot.png" || fail "the screenshot failed"
  pixel() { /usr/bin/convert "$work/screenshot.png" -format "%[pixel:p{$1,$2}]" info:; }
  black=$(pixel 1500 950)
  [ "$(pixel 1359 450)" != "$black" ] || fail "the window is narrower than 1360"
  [ "$(pixel 1361 450)" = "$black" ] || fail "the window is wider than 1360"
  [ "$(pixel 680 899)" != "$black" ] || fail "the window is lower than 900"
  [ "$(pixel 680 901)" = "$black" ] || fail "the window is higher than 900"
  colours=$(identify -format "%k" "$work/screenshot.png")
  [ "$colours" -gt 20 ] || fail "the page did not render ($colours colours on screen)"
  echo "screenshot: $work/screenshot.png ($colours colours)"
else
  echo "note: ImageMagick's import is not installed; no screenshot taken"
fi

echo close >&3
deadline=$((SECONDS + kExitSeconds))
while kill -0 "$app_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
kill -0 "$app_pid" 2>/dev/null && fail "the window did not close within ${kExitSeconds}s"
wait "$app_pid"
status=$?
app_pid=
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "^self-test: before-close let the window close" "$work/out.txt" || fail "the before-close check did not run"
grep -q "^self-test: shutdown done" "$work/out.txt" || fail "the shut-down did not run"
grep -q "仍有调用未结束" "$work/err.txt" && fail "a call (the open dialog's) outlived the window"
ls "$work/program/logs/"communication-*.jsonl >/dev/null 2>&1 || fail "no session journal in the program folder"

echo "PASS: window, calls, $batches event batches, a large event in pieces, screenshot, open dialog, close through before-close and shut-down"
