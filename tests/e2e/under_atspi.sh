#!/usr/bin/env bash
# Runs an accessibility test inside a private D-Bus session with its own AT-SPI bus, on an X
# server of its own (Xvfb), so it neither needs nor disturbs a desktop's screen reader.
# Exits 77 (skipped) where a piece is missing. Usage: under_atspi.sh PROGRAM [ARGS...]
set -euo pipefail
for tool in Xvfb dbus-run-session xdotool /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || {
    echo "under_atspi.sh: needs $tool (scripts/setup-deps.sh test installs it)" >&2
    exit 77
  }
done
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || {
  echo "under_atspi.sh: needs python3-pyatspi (scripts/setup-deps.sh test installs it)" >&2
  exit 77
}

work=$(mktemp -d /tmp/tk4d9p-atspi-XXXXXX)
chmod 700 "$work"
xvfb_pid=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# A display number of its own: Xvfb picks a free one and writes it to the pipe.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 display <&3 || { cat "$work/xvfb.log" >&2; exit 1; }
exec 3>&-

export DISPLAY=":$display" XDG_RUNTIME_DIR="$work"
export NO_AT_BRIDGE=1  # no GTK module is wanted in the helpers
# shellcheck disable=SC2016  # expanded by the inner shell, inside the session
dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$XDG_RUNTIME_DIR/bus.log" 2>&1 &
  bus=$!
  sleep 1
  set +e
  "$@"
  rc=$?
  kill $bus 2>/dev/null
  exit $rc' under_atspi "$@"
