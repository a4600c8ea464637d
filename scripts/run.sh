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
  # The simulator's ready lines go to a file; its bus (a pseudo-terminal behind the link
  # /tmp/rcu-sim-bus, which the system's port list does not show) is announced to the tool.
  sim_out=$(mktemp -t rcu-sim.XXXXXX)
  "$sim" --demo >"$sim_out" &
  sim_pid=$!
  trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_out"' EXIT
  for _ in $(seq 100); do
    grep -qx ready "$sim_out" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$sim_out"
  if link=$(sed -n 's/^link //p' "$sim_out") && [ -n "$link" ]; then
    export RCU_EXTRA_PORTS="$link${RCU_EXTRA_PORTS:+:$RCU_EXTRA_PORTS}"
  fi
fi
# Beside the simulator, a first start aims the RCU search at its hosts on 127.0.0.1.
demo=()
[ -n "${sim_pid:-}" ] && demo=(--demo)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin" "${demo[@]}"
else
  echo "run: no display; serving the page on loopback"
  "$bin" --serve "${demo[@]}"
fi
