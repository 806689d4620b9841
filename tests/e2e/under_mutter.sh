#!/usr/bin/env bash
# Runs a test program as a client of its own mutter (GNOME's compositor): mutter nested in a
# private Xvfb (`mutter --nested --wayland`), so that xdotool can press the compositor's own
# shortcuts (TK_MUTTER_X11_DISPLAY names that Xvfb), in a private D-Bus session, a private
# runtime folder, a Wayland socket and an XWayland of its own.
#   under_mutter.sh PROGRAM [ARGS...]             natively: QT_QPA_PLATFORM=wayland
#   under_mutter.sh --xwayland PROGRAM [ARGS...]  through mutter's XWayland: QT_QPA_PLATFORM=xcb
#   under_mutter.sh --session PROGRAM [ARGS...]   as a Wayland session with XWayland offers
#                                                 it: WAYLAND_DISPLAY and DISPLAY, no platform
# mutter's settings come from a key file in the runtime folder (GSETTINGS_BACKEND=keyfile),
# never from the user's own: GNOME's default shortcuts (maximise Super+Up, toggle maximised
# Alt+F10) and full screen on Super+F, which GNOME leaves unbound.
# Exits 77 (skipped) where mutter, Xvfb, xdotool, dbus-run-session, Xwayland or Qt's Wayland
# plugin is missing.
set -euo pipefail
# shellcheck source=tests/e2e/nested_display.sh
source "$(dirname "$0")/nested_display.sh"
mode=$(nested_mode "${1:-}")
[ "$mode" = native ] || shift
plugin_dir=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
command -v mutter >/dev/null || missing mutter
command -v Xvfb >/dev/null || missing "Xvfb (xvfb)"
command -v xdotool >/dev/null || missing xdotool
command -v xwininfo >/dev/null || missing "xwininfo (x11-utils)"
command -v dbus-run-session >/dev/null || missing "dbus-run-session (dbus)"
# mutter starts its XWayland in every mode.
command -v Xwayland >/dev/null || missing "Xwayland (xwayland)"
[ -e "$plugin_dir/platforms/libqwayland-generic.so" ] || missing qt6-wayland

# Run again inside a private D-Bus session (mutter needs a session bus; this one ends with
# the test and is nobody's desktop).
if [ -z "${TK_MUTTER_PRIVATE_BUS:-}" ]; then
  args=()
  [ "$mode" = native ] || args=("--$mode")
  exec env TK_MUTTER_PRIVATE_BUS=1 dbus-run-session -- "$0" "${args[@]}" "$@"
fi

start_nested_display mutter

# Settings of this session only: a key file in the runtime folder. No animations, so that a
# state shows at once; the shortcuts named.
export HOME="$runtime/home" XDG_CONFIG_HOME="$runtime/config" GSETTINGS_BACKEND=keyfile
mkdir -p "$HOME" "$XDG_CONFIG_HOME/glib-2.0/settings"
cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<'INI'
[org/gnome/desktop/interface]
enable-animations=false
[org/gnome/desktop/wm/keybindings]
maximize=['<Super>Up']
toggle-maximized=['<Alt>F10']
toggle-fullscreen=['<Super>f']
INI
XDG_RUNTIME_DIR="$runtime" DISPLAY="$x11_display" MUTTER_DEBUG_DUMMY_MODE_SPECS="${width}x${height}" \
  mutter --nested --wayland --wayland-display="$socket" >"$runtime/mutter.log" 2>&1 &
compositor_pid=$!
xwayland_display=""
for _ in $(seq 150); do
  if [ -S "$runtime/$socket" ]; then
    xwayland_display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$runtime/mutter.log")
    [ -n "$xwayland_display" ] && break
  fi
  kill -0 "$compositor_pid" 2>/dev/null || { cat "$runtime/mutter.log" >&2; exit 1; }
  sleep 0.1
done
[ -S "$runtime/$socket" ] || { echo "mutter did not start" >&2; cat "$runtime/mutter.log" >&2; exit 1; }
[ -n "$xwayland_display" ] || { echo "mutter offered no XWayland" >&2; cat "$runtime/mutter.log" >&2; exit 1; }
# mutter's XWayland admits the clients that hold the cookie it wrote into the runtime folder.
xauthority=$(find "$runtime" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n 1)
[ -n "$xauthority" ] || { echo "mutter wrote no XWayland cookie" >&2; exit 1; }

focus_compositor_window 'mutter"'

environment=(XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" TK_MUTTER_X11_DISPLAY="$x11_display")
case "$mode" in
  native) environment+=(QT_QPA_PLATFORM=wayland) ;;
  xwayland) environment+=(QT_QPA_PLATFORM=xcb DISPLAY="$xwayland_display" XAUTHORITY="$xauthority") ;;
  session)
    environment+=(DISPLAY="$xwayland_display" XAUTHORITY="$xauthority" XDG_SESSION_TYPE=wayland)
    ;;
esac
run_client mutter.log "$@"
