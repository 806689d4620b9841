#!/usr/bin/env bash
# The window under Wine, connected to the Windows simulator on its named pipe at a rate the
# probe reaches only after four others, photographed into OUTPUT. Fails when the simulator
# or the window does not start.
#   screenshot.sh OUTPUT PROGRAM SIMULATOR SESSION
# WINEPREFIX (and Wine's other settings) come from the test; SESSION is the Wine session's
# folder (wine_session.sh), which names the display.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 OUTPUT PROGRAM SIMULATOR SESSION" >&2; exit 2; }
output=$1 exe=$2 sim=$3 session=$4
fail() { echo "screenshot.sh: $*" >&2; exit 1; }
for tool in xwininfo xdotool import convert; do
  command -v "$tool" >/dev/null || fail "the screenshot needs $tool (scripts/windows.sh deps)"
done
[ -f "$session/display" ] || fail "no Wine session (the fixture win32_session starts it)"
DISPLAY=$(cat "$session/display")
export DISPLAY
work=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  [ ${#pids[@]} -eq 0 ] || { kill "${pids[@]}" 2>/dev/null || true; wait "${pids[@]}" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator's pipe is the last entry of the device path list, after the COM ports.
wine "$sim" --baud 9600 --status 3 >"$work/sim.out" 2>"$work/sim.err" </dev/null &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/sim.err" >&2; fail "tk4d9p-sim.exe ended"; }
  sleep 0.1
done
[ -s "$work/sim.out" ] || fail "tk4d9p-sim.exe named no pipe"
echo "screenshot.sh: the Windows simulator serves $(head -n 1 "$work/sim.out")"
(cd "$(dirname "$exe")" && exec wine "$exe") >"$work/run.log" 2>&1 </dev/null &
pids+=($!)
# This program's window only (Wine sets its process id on it): other tests of the session open
# windows of the same title on the same display. One of them that closes while xdotool reads
# it ends xdotool with an X error, so a search that fails is tried again.
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --pid "${pids[1]}" --name '^TK4D9P$' 2>/dev/null |
    head -n 1) || true
  [ -n "$window" ] && break
  kill -0 "${pids[1]}" 2>/dev/null || break
  sleep 0.2
done
[ -n "$window" ] || { cat "$work/run.log" >&2; fail "the window did not show"; }
sleep 3  # the first device list refill (2 s)
# The arrow of the device path list, then the last entry: the simulator's port.
read -r width height < <(xwininfo -id "$window" |
  awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
# The main window, not a message box of the same title (a program that could not start).
{ [ "${width:-0}" -ge 800 ] && [ "${height:-0}" -ge 500 ]; } ||
  fail "the window is ${width:-?} x ${height:-?}, not the tool's main window"
xdotool mousemove --window "$window" $((width * 357 / 1000)) $((height * 86 / 1000)) click 1
sleep 1
xdotool key End Return
sleep 4  # connect and a few ticks of live values
geometry=$(xwininfo -id "$window" |
  awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
       /Width:/ {w=$2} /Height:/ {h=$2} END {printf "%dx%d+%d+%d", w, h, x, y}')
import -window root "$work/screen.png"
mkdir -p "$(dirname "$output")"
convert "$work/screen.png" -crop "$geometry" +repage "$output"
echo "screenshot.sh: $output ($geometry)"
