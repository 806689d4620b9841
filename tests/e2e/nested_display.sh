#!/usr/bin/env bash
# shellcheck disable=SC2034,SC2154  # sourced: the caller sets `environment` and reads what this sets
# Sourced by the runners that nest a compositor in an X server of its own (under_weston.sh,
# under_mutter.sh): a private runtime folder (mode 0700) named after NAME, a socket name of its
# own, and an Xvfb as large as the compositor's window, so that the pointer, and with it the X
# keyboard focus, is always over the compositor. The caller sets compositor_pid once it has
# started its compositor; both end with the script.
#   nested_mode ARG                 native, or xwayland / session for --xwayland / --session
#   missing WHAT                    says what the runner needs and exits 77 (skipped)
#   start_nested_display NAME       sets runtime, socket, width, height, x11_display
#   focus_compositor_window TITLE   gives the keyboard focus to the compositor's X window
#   run_client LOG PROGRAM [ARGS]   runs it with the environment in the array `environment`,
#                                   showing the compositor's LOG if it fails, and exits with it
nested_mode() {
  case "$1" in
    --xwayland) echo xwayland ;;
    --session) echo session ;;
    *) echo native ;;
  esac
}

missing() {
  echo "$(basename "$0"): needs $1 (scripts/setup-deps.sh test installs it)" >&2
  exit 77
}

compositor_pid=""
xvfb_pid=""
runtime=""

# shellcheck disable=SC2317  # called by the EXIT trap
stop_nested_display() {
  local pid
  for pid in "$compositor_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  [ -z "$runtime" ] || rm -rf "$runtime"
}

start_nested_display() {
  runtime=$(mktemp -d "/tmp/tk4d9p-$1-XXXXXX")
  chmod 700 "$runtime"
  trap stop_nested_display EXIT
  socket="tk4d9p-test-$$"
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
}

# The keys xdotool presses go to the compositor's X window (the one whose title holds TITLE),
# moved to the screen's corner so that the whole of it is under the pointer's reach.
focus_compositor_window() {
  local window=""
  for _ in $(seq 100); do
    window=$(DISPLAY="$x11_display" xwininfo -root -children | awk -v title="\"$1" \
      'index($0, title) { print $1; exit }')
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "the compositor's X window did not show" >&2; exit 1; }
  DISPLAY="$x11_display" xdotool windowmove --sync "$window" 0 0 windowfocus --sync "$window"
}

run_client() {
  local log=$1 rc
  shift
  set +e
  env -u DISPLAY -u QT_QPA_PLATFORM "${environment[@]}" "$@"
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "--- the compositor's log ($log)" >&2
    cat "$runtime/$log" >&2
  fi
  exit "$rc"
}
