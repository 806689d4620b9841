#!/usr/bin/env bash
# Takes a screenshot of the tool's window on a private X server (Xvfb). Builds nothing.
#
#   scripts/screenshot.sh [TK4D9P_BINARY] [OUTPUT_PNG] [SIM_BINARY [SIM_ARGS...]]
#
# TK4D9P_BINARY defaults to build/debug/app/tk4d9p, OUTPUT_PNG to docs/screenshot.png. With a
# tk4d9p-sim binary, a simulated module is started first so that its port shows up in the
# device path list (the list refills 2 s after the window opens).
# Needs Xvfb, xwininfo and ImageMagick (import, or xwd + convert); uses xdotool if present.
# With TK_SCREENSHOT_CONNECT=1 (needs xdotool and a simulator) it picks the last port of the
# list, the simulator's, as a user would (opens the list, End, Return) and waits for live values.
# With TK_SCREENSHOT_TOOLTIP=1 as well, it then opens the list again and points at the last
# entry until its tooltip shows, while the message line still shows the pick's outcome (a
# silent simulator, e.g. "--drop 1", gives a failure message).
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${1:-build/debug/app/tk4d9p}
output=${2:-docs/screenshot.png}
sim=${3:-}
shift $(($# < 3 ? $# : 3))
sim_args=("$@")

[ -x "$tool" ] || { echo "screenshot: no tool binary at $tool (build it first)" >&2; exit 1; }
[ -z "$sim" ] || [ -x "$sim" ] || { echo "screenshot: no tk4d9p-sim binary at $sim" >&2; exit 1; }
for needed in Xvfb xwininfo; do
  command -v "$needed" >/dev/null || { echo "screenshot: $needed is not installed" >&2; exit 1; }
done
if ! command -v import >/dev/null && ! { command -v xwd >/dev/null && command -v convert >/dev/null; }; then
  echo "screenshot: needs ImageMagick's import, or xwd and convert" >&2
  exit 1
fi

pids=()
workdir=$(mktemp -d)
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$workdir"
}
trap cleanup EXIT

# A display number that nobody uses.
display=""
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=$n
    break
  fi
done
[ -n "$display" ] || { echo "screenshot: no free X display number" >&2; exit 1; }

Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$workdir/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do
  xwininfo -root >/dev/null 2>&1 && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$workdir/xvfb.log" >&2; exit 1; }
  sleep 0.05
done

if [ -n "$sim" ]; then
  "$sim" "${sim_args[@]}" >"$workdir/sim.out" 2>"$workdir/sim.err" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$workdir/sim.out" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$workdir/sim.err" >&2; exit 1; }
    sleep 0.05
  done
  echo "screenshot: simulated module on $(head -n 1 "$workdir/sim.out")"
fi

QT_QPA_PLATFORM=xcb "$tool" >"$workdir/tool.log" 2>&1 &
pids+=($!)
tool_pid=${pids[-1]}

# Wait until the window is mapped.
window=""
if command -v xdotool >/dev/null; then
  window=$(timeout 10 xdotool search --sync --onlyvisible --name '^TK4D9P$' | head -n 1) || true
else
  for _ in $(seq 200); do
    if xwininfo -name TK4D9P 2>/dev/null | grep -q 'Map State: IsViewable'; then
      window=$(xwininfo -name TK4D9P | awk '/Window id:/ {print $4; exit}')
      break
    fi
    kill -0 "$tool_pid" 2>/dev/null || break
    sleep 0.05
  done
fi
if [ -z "$window" ]; then
  kill -0 "$tool_pid" 2>/dev/null || { cat "$workdir/tool.log" >&2; exit 1; }
  echo "screenshot: window not found by name; taking the whole screen after 3 s" >&2
  sleep 3
fi
# Let the first paint and, with a simulator, the first device list refill (2 s) happen.
sleep "$([ -n "$sim" ] && echo 3 || echo 1)"

# The open device list: the tool's smallest visible window other than the main one. Sets the
# position (x, y) of the middle of its last entry, the simulator's, or returns 1.
last_entry() {
  local id h smallest="" popup="" px py pw ph
  for id in $(xdotool search --onlyvisible --pid "$tool_pid" 2>/dev/null); do
    [ "$id" = "$window" ] && continue
    h=$(xwininfo -id "$id" | awk '/Height:/ {print $2}')
    if [ -z "$smallest" ] || [ "$h" -lt "$smallest" ]; then
      smallest=$h
      popup=$id
    fi
  done
  [ -n "$popup" ] || return 1
  read -r px py pw ph < <(xwininfo -id "$popup" |
    awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
         /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
  entry_x=$((px + pw / 3))
  entry_y=$((py + ph - 8))
}

if [ "${TK_SCREENSHOT_CONNECT:-0}" = 1 ] && [ -n "$window" ] && [ -n "$sim" ]; then
  # The arrow of the device path list sits at about 36 % of the window's width, 8.6 % of its
  # height.
  read -r width height < <(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
  open_list() {
    xdotool mousemove --window "$window" $((width * 357 / 1000)) $((height * 86 / 1000)) click 1
    sleep 0.5
  }
  open_list
  # A click on the last entry; End and Return where the list is not found (they leave the
  # first entry picked on some machines).
  if last_entry; then
    xdotool mousemove "$entry_x" "$entry_y" click 1
  else
    xdotool key End Return
  fi
  if [ "${TK_SCREENSHOT_TOOLTIP:-0}" = 1 ]; then
    sleep 1.5
    open_list
    if last_entry; then
      # Pointed at, and moved a little, the entry shows its tooltip after a moment.
      xdotool mousemove "$entry_x" "$entry_y"
      sleep 0.2
      xdotool mousemove $((entry_x + 2)) "$entry_y"
      sleep 1.5
    else
      echo "screenshot: the open list was not found; no tooltip" >&2
    fi
  else
    sleep 3
  fi
fi

mkdir -p "$(dirname "$output")"
if [ -n "$window" ]; then
  geometry=$(xwininfo -id "$window" |
    awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
         /Width:/ {w=$2} /Height:/ {h=$2} END {printf "%dx%d+%d+%d", w, h, x, y}')
else
  geometry=""
fi
if command -v import >/dev/null; then
  import -window root "$workdir/screen.png"
else
  xwd -root -silent | convert xwd:- "$workdir/screen.png"
fi
if [ -n "$geometry" ]; then
  convert "$workdir/screen.png" -crop "$geometry" +repage "$output"
else
  cp "$workdir/screen.png" "$output"
fi
echo "screenshot: wrote $output${geometry:+ ($geometry)}"
