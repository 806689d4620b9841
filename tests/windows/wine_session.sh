#!/usr/bin/env bash
# The session every Windows test runs in: a private X server (Wine's display driver; the
# console and the windows of the programs that show one) and one Wine server for the whole
# run, started before the first test and stopped after the last (the ctest fixture
# win32_session). The wine-run wrapper and the test scripts read the display from
# SESSION/display.
#
#   wine_session.sh start|stop SESSION
# WINEPREFIX names the prefix that scripts/windows.sh prepares, TK_WINE_COM_PORT and
# TK_WINE_COM_LINK the COM port it maps, TK_WINE_RUN and TK_HOST_SIM the wrapper it writes and
# the Linux simulator it builds, TK_WINE_DESKTOP the program that holds the desktop.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 start|stop SESSION" >&2; exit 2; }
what=$1 session=$2
fail() { echo "wine_session.sh: $*" >&2; exit 1; }
: "${WINEPREFIX:?the Wine prefix (the windows preset sets it)}"

stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -f "$session/xvfb.pid" ]; then
    kill "$(cat "$session/xvfb.pid")" 2>/dev/null || true
  fi
  rm -f "$session/display" "$session/xvfb.pid" "$session/desktop.pid"
}

case $what in
  stop) stop; exit 0 ;;
  start) ;;
  *) fail "usage: $0 start|stop SESSION" ;;
esac

# What the Windows tests need and only scripts/windows.sh prepares.
for tool in wine wineserver Xvfb xwininfo; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/windows.sh deps)"
done
for file in "${TK_WINE_RUN:-}" "${TK_HOST_SIM:-}"; do
  [ -z "$file" ] || [ -x "$file" ] || fail "no $file (scripts/windows.sh prepare)"
done
[ -f "$WINEPREFIX/system.reg" ] ||
  fail "no Wine prefix at $WINEPREFIX (scripts/windows.sh prepare makes it)"
if [ -n "${TK_WINE_COM_PORT:-}" ] && [ -n "${TK_WINE_COM_LINK:-}" ]; then
  device=$WINEPREFIX/dosdevices/${TK_WINE_COM_PORT,,}
  [ "$(readlink "$device" 2>/dev/null)" = "$TK_WINE_COM_LINK" ] ||
    fail "the Wine prefix maps no $TK_WINE_COM_PORT to $TK_WINE_COM_LINK (scripts/windows.sh prepare)"
fi

mkdir -p "$session"
stop  # a session an interrupted run left, and a server that kept an older display
# Starts Xvfb on display :$1 and waits for it; fails when another run took the number a
# moment before. An answer on :$1 alone proves nothing: the other run's server answers there
# while ours has not yet found its lock taken. The display is ours once its lock file names
# our server's pid (Xvfb writes it before it listens, and a second server cannot take it).
start_xvfb() {
  # No output of a background process may stay on ctest's pipe: ctest would wait for it.
  Xvfb ":$1" -screen 0 1280x800x24 -nolisten tcp >"$session/xvfb.log" 2>&1 </dev/null &
  local pid=$! owner
  echo "$pid" >"$session/xvfb.pid"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    owner=$(tr -d ' \n' 2>/dev/null <"/tmp/.X$1-lock") || owner=""
    [ -z "$owner" ] || [ "$owner" = "$pid" ] || return 1
    [ -n "$owner" ] && DISPLAY=:$1 xwininfo -root >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}
display=""
for n in $(seq 91 191); do
  { [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; } && continue
  if start_xvfb "$n"; then
    display=:$n
    break
  fi
  kill "$(cat "$session/xvfb.pid")" 2>/dev/null || true
done
[ -n "$display" ] || { cat "$session/xvfb.log" >&2; stop; fail "Xvfb did not start"; }
echo "$display" >"$session/display"
export DISPLAY=$display
# One server until the stop; Wine's background programs (services.exe, winedevice.exe, ...)
# start with the first program and hold its output open, so they start here without any.
wineserver -p >/dev/null 2>&1 </dev/null || fail "wineserver did not start"
wine wineboot.exe >"$session/wineboot.log" 2>&1 </dev/null ||
  { cat "$session/wineboot.log" >&2; stop; fail "wine wineboot.exe failed"; }
# The desktop, made and held by a program of the session's own (session_desktop_win32.cpp)
# until the stop, before any test makes a window.
: "${TK_WINE_RUN:?the wrapper that runs Windows programs (the windows preset sets it)}"
[ -f "${TK_WINE_DESKTOP:-}" ] ||
  { stop; fail "no session desktop program at '${TK_WINE_DESKTOP:-}' (the build makes it)"; }
"$TK_WINE_RUN" "$TK_WINE_DESKTOP" >"$session/desktop.log" 2>&1 </dev/null &
echo $! >"$session/desktop.pid"
for _ in $(seq 600); do
  grep -q '^ready' "$session/desktop.log" && break
  kill -0 "$(cat "$session/desktop.pid")" 2>/dev/null ||
    { cat "$session/desktop.log" >&2; stop; fail "the session's desktop program ended"; }
  sleep 0.05
done
grep -q '^ready' "$session/desktop.log" ||
  { cat "$session/desktop.log" >&2; stop; fail "the session's desktop did not come up in 30 s"; }
echo "wine_session.sh: Wine on $display, prefix $WINEPREFIX"
