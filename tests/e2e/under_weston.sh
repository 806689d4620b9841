#!/usr/bin/env bash
# Runs a test program as a client of its own weston: weston's X11 back end inside a private
# Xvfb, so that xdotool can press the compositor's own shortcuts (TK_WESTON_X11_DISPLAY names
# that Xvfb), a private runtime folder and a socket of its own.
#   under_weston.sh PROGRAM [ARGS...]             natively: QT_QPA_PLATFORM=wayland
#   under_weston.sh --xwayland PROGRAM [ARGS...]  through weston's XWayland: QT_QPA_PLATFORM=xcb
#   under_weston.sh --session PROGRAM [ARGS...]   as a Wayland session with XWayland offers
#                                                 it: WAYLAND_DISPLAY and DISPLAY, no platform
# Exits 77 (skipped) where weston, Xvfb, xdotool, Qt's Wayland plugin or (with XWayland)
# Xwayland is missing.
set -euo pipefail
# shellcheck source=tests/e2e/nested_display.sh
source "$(dirname "$0")/nested_display.sh"
mode=$(nested_mode "${1:-}")
[ "$mode" = native ] || shift
plugin_dir=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
command -v weston >/dev/null || missing weston
command -v Xvfb >/dev/null || missing "Xvfb (xvfb)"
command -v xdotool >/dev/null || missing xdotool
[ -e "$plugin_dir/platforms/libqwayland-generic.so" ] || missing qt6-wayland
[ "$mode" = native ] || command -v Xwayland >/dev/null || missing "Xwayland (xwayland)"

start_nested_display weston

# No panel: a maximised window covers the whole output. The output never blanks.
cat >"$runtime/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
panel-position=none
INI
xwayland=()
[ "$mode" = native ] || xwayland=(--xwayland)
XDG_RUNTIME_DIR="$runtime" DISPLAY="$x11_display" weston --backend=x11-backend.so \
  --socket="$socket" --width="$width" --height="$height" --config="$runtime/weston.ini" \
  "${xwayland[@]}" >"$runtime/weston.log" 2>&1 &
compositor_pid=$!
xwayland_display=""
for _ in $(seq 100); do
  if [ -S "$runtime/$socket" ]; then
    [ "$mode" = native ] && break
    xwayland_display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$runtime/weston.log")
    [ -n "$xwayland_display" ] && break
  fi
  kill -0 "$compositor_pid" 2>/dev/null || { cat "$runtime/weston.log" >&2; exit 1; }
  sleep 0.1
done
[ -S "$runtime/$socket" ] || { echo "weston did not start" >&2; cat "$runtime/weston.log" >&2; exit 1; }
if [ "$mode" != native ] && [ -z "$xwayland_display" ]; then
  echo "weston offered no XWayland" >&2
  cat "$runtime/weston.log" >&2
  exit 1
fi

focus_compositor_window 'Weston Compositor'

environment=(XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" TK_WESTON_X11_DISPLAY="$x11_display")
case "$mode" in
  native) environment+=(QT_QPA_PLATFORM=wayland) ;;
  xwayland) environment+=(QT_QPA_PLATFORM=xcb DISPLAY="$xwayland_display") ;;
  session) environment+=(DISPLAY="$xwayland_display" XDG_SESSION_TYPE=wayland) ;;
esac
run_client weston.log "$@"
