#!/usr/bin/env bash
# Runs a Windows program under Wine against tk4d9p-sim built for this machine, behind the COM
# port that the Wine prefix maps to LINK (scripts/windows.sh makes that mapping once): starts
# the simulator with the arguments before "--", points LINK at the simulator's pseudo-terminal,
# runs the command after "--", and stops the simulator again whatever the command did.
#
#   with_host_sim.sh SIM LINK [simulator arguments...] -- COMMAND [arguments...]
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 SIM LINK [sim args...] -- COMMAND [args...]" >&2; exit 2; }
sim=$1 link=$2
shift 2
sim_args=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do sim_args+=("$1"); shift; done
[ "${1:-}" = -- ] || { echo "$0: no -- before the command" >&2; exit 2; }
shift
[ -x "$sim" ] || { echo "$0: no simulator at $sim (scripts/windows.sh builds it)" >&2; exit 1; }
[ -L "$link" ] || [ ! -e "$link" ] || { echo "$0: $link is not a link" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=""
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --no-publish "${sim_args[@]}" >"$work/out" 2>"$work/err" &
sim_pid=$!
# The first line of the simulator's output is its port.
for _ in $(seq 200); do
  [ -s "$work/out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/err" >&2; echo "$0: tk4d9p-sim ended" >&2; exit 1; }
  sleep 0.05
done
pty=$(head -n 1 "$work/out")
[ -c "$pty" ] || { cat "$work/err" >&2; echo "$0: tk4d9p-sim named no port" >&2; exit 1; }
mkdir -p "$(dirname "$link")"
ln -sfn "$pty" "$link"

rc=0
"$@" || rc=$?
exit $rc
