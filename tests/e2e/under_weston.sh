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
mode=native
case "${1:-}" in
  --xwayland) mode=xwayland; shift ;;
  --session) mode=session; shift ;;
esac
missing() {
  echo "under_weston.sh: needs $1 (scripts/setup-deps.sh test installs it)" >&2
  exit 77
}
plugin_dir=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
command -v weston >/dev/null || missing weston
command -v Xvfb >/dev/null || missing "Xvfb (xvfb)"
command -v xdotool >/dev/null || missing xdotool
[ -e "$plugin_dir/platforms/libqwayland-generic.so" ] || missing qt6-wayland
[ "$mode" = native ] || command -v Xwayland >/dev/null || missing "Xwayland (xwayland)"

runtime=$(mktemp -d /tmp/tk4d9p-weston-XXXXXX)
chmod 700 "$runtime"
socket="tk4d9p-test-$$"
xvfb_pid=""
weston_pid=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  local pid
  for pid in "$weston_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$runtime"
}
trap cleanup EXIT

# The Xvfb screen is as large as weston's window, so that the pointer, and with it the X
# keyboard focus, is always over weston.
width=1280
height=800
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$runtime/xvfb-display" \
  >"$runtime/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$runtime/xvfb-display" ] && break
  sleep 0.1
done
[ -s "$runtime/xvfb-display" ] || { echo "Xvfb did not start" >&2; cat "$runtime/xvfb.log" >&2; exit 1; }
x11_display=":$(cat "$runtime/xvfb-display")"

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
weston_pid=$!
xwayland_display=""
for _ in $(seq 100); do
  if [ -S "$runtime/$socket" ]; then
    [ "$mode" = native ] && break
    xwayland_display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$runtime/weston.log")
    [ -n "$xwayland_display" ] && break
  fi
  kill -0 "$weston_pid" 2>/dev/null || { cat "$runtime/weston.log" >&2; exit 1; }
  sleep 0.1
done
[ -S "$runtime/$socket" ] || { echo "weston did not start" >&2; cat "$runtime/weston.log" >&2; exit 1; }
if [ "$mode" != native ] && [ -z "$xwayland_display" ]; then
  echo "weston offered no XWayland" >&2
  cat "$runtime/weston.log" >&2
  exit 1
fi

# The keys xdotool presses go to weston's X window: give it the keyboard focus.
weston_window=""
for _ in $(seq 100); do
  weston_window=$(DISPLAY="$x11_display" xwininfo -root -children | awk '/"Weston Compositor/ { print $1; exit }')
  [ -n "$weston_window" ] && break
  sleep 0.1
done
[ -n "$weston_window" ] || { echo "weston's X window did not show" >&2; exit 1; }
DISPLAY="$x11_display" xdotool windowfocus --sync "$weston_window"

environment=(XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" TK_WESTON_X11_DISPLAY="$x11_display")
case "$mode" in
  native) environment+=(QT_QPA_PLATFORM=wayland) ;;
  xwayland) environment+=(QT_QPA_PLATFORM=xcb DISPLAY="$xwayland_display") ;;
  session) environment+=(DISPLAY="$xwayland_display" XDG_SESSION_TYPE=wayland) ;;
esac
set +e
env -u DISPLAY -u QT_QPA_PLATFORM "${environment[@]}" "$@"
rc=$?
set -e
if [ "$rc" -ne 0 ]; then
  echo "--- weston's log" >&2
  cat "$runtime/weston.log" >&2
fi
exit "$rc"
