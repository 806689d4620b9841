#!/usr/bin/env bash
# The installed program in a GNOME-like Wayland session (run by under_mutter.sh --session:
# WAYLAND_DISPLAY and DISPLAY set, QT_QPA_PLATFORM not): its window opens on mutter's XWayland,
# at the size it asked for; mutter offers it neither maximise nor full screen, its shortcuts
# (Super+Up, Alt+F10, Super+F) leave it at that size in its normal state, and SIGTERM ends the
# program with 0. Usage: mutter_session_window.sh TK4D9P
set -euo pipefail
program=$1
[ -z "${QT_QPA_PLATFORM:-}" ] || { echo "mutter_session_window.sh: QT_QPA_PLATFORM is set" >&2; exit 1; }

"$program" &
pid=$!
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() { kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT

# The window on the X display (XWayland's): the program went through X11.
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^TK4D9P$' | head -n 1)
[ -n "$window" ] || { echo "no TK4D9P window on $DISPLAY" >&2; exit 1; }
size_of() { xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=' | tr '\n' ' '; }
size=$(size_of)
echo "window $window: $size"

# mutter manages the window once it has written what it allows.
actions=""
for _ in $(seq 100); do
  actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
  grep -q _NET_WM_ACTION_CLOSE <<<"$actions" && break
  sleep 0.1
done
grep -q _NET_WM_ACTION_CLOSE <<<"$actions" || { echo "mutter does not manage the window: $actions" >&2; exit 1; }
if grep -Eq '_NET_WM_ACTION_(MAXIMIZE|FULLSCREEN|RESIZE)' <<<"$actions"; then
  echo "mutter offers to maximise or resize the window: $actions" >&2
  exit 1
fi

# Each shortcut: for a second the window stays in its normal state at its size (mutter acts on
# a shortcut within milliseconds).
for keys in super+Up alt+F10 super+f super+Up; do
  DISPLAY=$TK_MUTTER_X11_DISPLAY xdotool key "$keys"
  for _ in $(seq 10); do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended after $keys" >&2; exit 1; }
    now=$(size_of)
    [ "$now" = "$size" ] || { echo "after $keys the window is $now, not $size" >&2; exit 1; }
    if xprop -id "$window" _NET_WM_STATE | grep -Eq '_NET_WM_STATE_(MAXIMIZED|FULLSCREEN)'; then
      echo "after $keys the window is $(xprop -id "$window" _NET_WM_STATE)" >&2
      exit 1
    fi
    sleep 0.1
  done
done

kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
trap - EXIT
[ "$rc" -eq 0 ] || { echo "the program ended with $rc after SIGTERM" >&2; exit 1; }
echo "session window: ok"
