#!/usr/bin/env bash
# Installs what is missing, builds a release and starts RCU Assistant. The simulator, when it is
# built, is started beside it on loopback and stopped with it. Without a display the backend
# serves the page on loopback and prints the address to open.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

bin=build/release/src/shell/rcu-assistant
sim=build/release/sim/rcu-sim
if [ -x "$sim" ]; then
  "$sim" --demo &
  sim_pid=$!
  trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin"
else
  echo "run: no display; serving the page on loopback"
  "$bin" --serve
fi
