#!/usr/bin/env bash
# The installed program in a GNOME-like Wayland session (run by under_mutter.sh --session:
# WAYLAND_DISPLAY and DISPLAY set, QT_QPA_PLATFORM not): its window opens on mutter's XWayland,
# at the size it asked for; mutter offers it neither maximise nor full screen, its shortcuts
# (Super+Up, Alt+F10, Super+F) leave it at that size in its normal state, and SIGTERM ends the
# program with 0. Usage: mutter_session_window.sh TK4D9P
set -euo pipefail
# shellcheck source=tests/e2e/session_program.sh
source "$(dirname "$0")/session_program.sh"
start_session_program "$1"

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

end_session_program
echo "session window: ok"
