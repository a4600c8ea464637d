#!/usr/bin/env bash
# End-to-end tests of the page against the backend in serve mode, driven through headless
# Chromium (Debian's) with playwright-core from frontend/node_modules.
#
#   bash tests/e2e/run.sh <build-dir>      e.g. build/ci
#
# The tests start and stop their own backends on loopback (any free port, a fresh program
# folder each). `timeout` puts the run in a process group of its own (its pid is the group's
# id), which is ended on exit, so no backend outlives this script; Playwright ends its browser.
# Skips, with a message, only when the binary is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:?usage: tests/e2e/run.sh <build-dir>}"
bin="$build/src/shell/rcu-assistant"
if [ ! -x "$bin" ]; then
  echo "e2e: skipped: $bin is not built"
  exit 0
fi
chromium="${CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "e2e: $chromium is missing (Debian package chromium; scripts/setup.sh installs it)" >&2
  exit 1
fi
if [ ! -d frontend/node_modules/playwright-core ]; then
  echo "e2e: installing the page's npm packages"
  (cd frontend && npm ci --no-audit --no-fund)
fi

# Program folders and browser profiles go below one folder that is removed at the end.
work=$(mktemp -d -t rcu-e2e-run.XXXXXX)
# rcu-sim is the peer of the serial workspace's tests; they skip when it is not built.
export RCU_ASSISTANT="$bin" RCU_SIM="$build/sim/rcu-sim" CHROMIUM="$chromium" TMPDIR="$work"

# Ends the run's process group: TERM (backends shut down cleanly), then KILL for whatever
# is left after 5 s, including processes started while the first signal was handled.
stop_group() {
  kill -TERM -- "-$group" 2>/dev/null || return 0
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 -- "-$group" 2>/dev/null || return 0
    sleep 0.5
  done
  kill -KILL -- "-$group" 2>/dev/null || true
}

timeout --kill-after=10 900 node --test tests/e2e/*.test.mjs &
group=$!
trap 'stop_group; rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
wait "$group"
