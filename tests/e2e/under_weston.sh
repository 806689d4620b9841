#!/usr/bin/env bash
# Runs a test program as a Wayland client of its own headless weston: a private runtime
# folder, a compositor on a socket of its own, QT_QPA_PLATFORM=wayland. Exits 77 (skipped)
# where weston or Qt's Wayland plugin is missing. Usage: under_weston.sh PROGRAM [ARGS...]
set -euo pipefail
plugin_dir=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
if ! command -v weston >/dev/null || [ ! -e "$plugin_dir/platforms/libqwayland-generic.so" ]; then
  echo "under_weston.sh: needs weston and qt6-wayland (scripts/setup-deps.sh test installs them)" >&2
  exit 77
fi

runtime=$(mktemp -d /tmp/tk4d9p-weston-XXXXXX)
chmod 700 "$runtime"
socket="tk4d9p-test-$$"
weston_pid=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  if [ -n "$weston_pid" ]; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT

# --idle-time=0: the headless output never blanks. TK_WESTON_DEBUG=1 draws the screen (pixman)
# and allows weston-screenshooter.
debug=()
[ "${TK_WESTON_DEBUG:-0}" = 1 ] && debug=(--debug --use-pixman)
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket="$socket" \
  --width=1280 --height=800 --idle-time=0 "${debug[@]}" >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$weston_pid" 2>/dev/null || { cat "$runtime/weston.log" >&2; exit 1; }
  sleep 0.1
done
[ -S "$runtime/$socket" ] || { echo "weston did not start" >&2; cat "$runtime/weston.log" >&2; exit 1; }

set +e
XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$@"
rc=$?
set -e
if [ "$rc" -ne 0 ]; then
  echo "--- weston's log" >&2
  cat "$runtime/weston.log" >&2
fi
exit "$rc"
