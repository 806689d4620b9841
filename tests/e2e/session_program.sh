#!/usr/bin/env bash
# shellcheck disable=SC2034  # sourced: the caller reads what this sets
# Sourced by the checks of the installed program in a Wayland session that offers XWayland
# (session_window.sh, mutter_session_window.sh; WAYLAND_DISPLAY and DISPLAY set,
# QT_QPA_PLATFORM not).
#   start_session_program PROGRAM   starts it and waits for its window on the X display (it
#                                   went through X11); sets pid, window and size (size_of's)
#   size_of                         the window's size now
#   end_session_program             SIGTERM must end it with 0
start_session_program() {
  [ -z "${QT_QPA_PLATFORM:-}" ] || { echo "$(basename "$0"): QT_QPA_PLATFORM is set" >&2; exit 1; }
  "$1" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^TK4D9P$' | head -n 1)
  [ -n "$window" ] || { echo "no TK4D9P window on $DISPLAY" >&2; exit 1; }
  size=$(size_of)
  echo "window $window: $size"
}

size_of() { xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=' | tr '\n' ' '; }

end_session_program() {
  local rc
  kill -TERM "$pid"
  set +e
  wait "$pid"
  rc=$?
  set -e
  trap - EXIT
  [ "$rc" -eq 0 ] || { echo "the program ended with $rc after SIGTERM" >&2; exit 1; }
}
