#!/usr/bin/env bash
# End-to-end tests of the page against the backend in serve mode, driven through headless
# Chromium (Debian's) with playwright-core from frontend/node_modules.
#
#   bash tests/e2e/run.sh <build-dir>      e.g. build/ci
#
# The tests start and stop their own backends on loopback (any free port, a fresh program
# folder each). Everything runs in its own process group, which is ended on exit, so no
# backend or browser outlives this script. Skips, with a message, only when the binary is missing.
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

export RCU_ASSISTANT="$bin" CHROMIUM="$chromium"
setsid timeout --kill-after=10 900 node --test tests/e2e/*.test.mjs &
group=$!
trap 'kill -TERM -- "-$group" 2>/dev/null || true' EXIT INT TERM
wait "$group"
