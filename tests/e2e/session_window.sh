#!/usr/bin/env bash
# The installed program in a Wayland session that offers XWayland (run by under_weston.sh
# --session: WAYLAND_DISPLAY and DISPLAY set, QT_QPA_PLATFORM not): its window opens on the
# X display, at the size it asked for, weston's maximise and full-screen shortcuts leave it
# at that size, and SIGTERM ends the program with 0. Usage: session_window.sh TK4D9P
set -euo pipefail
# shellcheck source=tests/e2e/session_program.sh
source "$(dirname "$0")/session_program.sh"
start_session_program "$1"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
if ! grep -q "program specified minimum size" <<<"$hints" ||
  ! grep -q "program specified maximum size" <<<"$hints"; then
  echo "the window asks for no fixed size: $hints" >&2
  exit 1
fi

for keys in super+shift+m super+shift+f super+shift+m; do
  DISPLAY=$TK_WESTON_X11_DISPLAY xdotool key "$keys"
  # Back at its size within the bound (weston resizes the X window, the program puts it back).
  back=""
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended after $keys" >&2; exit 1; }
    if [ "$(size_of)" = "$size" ]; then back=yes; break; fi
    sleep 0.1
  done
  [ -n "$back" ] || { echo "after $keys the window is $(size_of), not $size" >&2; exit 1; }
done

end_session_program
echo "session window: ok"
