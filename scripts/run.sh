#!/usr/bin/env bash
# Installs what is missing, builds the release preset, starts a simulated module in the
# background and then the tool. Closing the tool stops the simulator.
# Extra arguments go to tk4d9p-sim (e.g. scripts/run.sh --model HX-TN7D9P --baud 9600).
set -euo pipefail
cd "$(dirname "$0")/.."
# Without a display Qt aborts the window with a core dump; say so, and how, before building.
# A platform chosen explicitly (QT_QPA_PLATFORM=offscreen, vnc, ...) needs none.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  args=""
  [ $# -eq 0 ] || args=$(printf ' %q' "$@")
  echo "scripts/run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it in a" \
    "desktop session, or under Xvfb: scripts/setup-deps.sh xvfb && xvfb-run -a scripts/run.sh$args" >&2
  exit 1
fi
scripts/setup-deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release --target tk4d9p tk4d9p-sim

sim_out=$(mktemp)
build/release/tools/sim/tk4d9p-sim "$@" >"$sim_out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -f "$sim_out"' EXIT
for _ in $(seq 50); do
  [ -s "$sim_out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "tk4d9p-sim failed to start" >&2; exit 1; }
  sleep 0.1
done
echo "Simulated module on $(head -n 1 "$sim_out"); pick it in the device list."
build/release/app/tk4d9p
