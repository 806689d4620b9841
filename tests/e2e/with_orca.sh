#!/usr/bin/env bash
# Runs PROGRAM while the Orca screen reader runs, inside the private session of under_atspi.sh
# (its own D-Bus session, accessibility bus and Xvfb). Orca gets a settings folder of its own,
# no speech server and no braille: what it would say is read from its debug log, whose path is
# in ORCA_LOG. Usage: under_atspi.sh with_orca.sh PROGRAM [ARGS...]
set -euo pipefail
command -v orca >/dev/null || {
  echo "with_orca.sh: needs orca (scripts/setup-deps.sh test installs it)" >&2
  exit 77
}
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -O "$XDG_RUNTIME_DIR" ]; then
  echo "with_orca.sh: runs inside under_atspi.sh" >&2
  exit 2
fi
# Orca 43 runs once per user, whatever the session: it refuses to start beside another.
if pgrep -u "$(id -u)" -x orca >/dev/null; then
  echo "with_orca.sh: another Orca of this user runs (pgrep -x orca); Orca starts only once" \
    "per user: stop it, or run the test as another user" >&2
  exit 1
fi
# Orca's settings (and the desktop settings it reads) go to a home of the session's own.
export HOME="$XDG_RUNTIME_DIR/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
prefs="$HOME/.local/share/orca"
mkdir -p "$prefs"
# Loaded by Orca at start: speech goes to the debug log only (speech-dispatcher's client waits
# for an audio server that a private session has not), no braille display is looked for, and
# the log is written line by line, so that what Orca says can be read as it says it.
cat >"$prefs/orca-customizations.py" <<'PY'
import sys
sys.modules["speechd"] = None
import orca.debug
import orca.settings
orca.settings.speechFactoryModules = []
orca.settings.enableBraille = False
orca.debug.debugFile.reconfigure(line_buffering=True)
PY
export ORCA_LOG="$XDG_RUNTIME_DIR/orca-debug.log"
: >"$ORCA_LOG"
unset NO_AT_BRIDGE
# Orca's messages in English, whatever the machine's language, so that the log can be read.
orca --debug-file="$ORCA_LOG" >"$XDG_RUNTIME_DIR/orca.out" 2>&1 &
orca_pid=$!
# Orca may not end at once (it gives up on a hung shutdown only after 10 s).
stop_orca() {
  kill "$orca_pid" 2>/dev/null || return 0
  for _ in $(seq 25); do
    kill -0 "$orca_pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL "$orca_pid" 2>/dev/null || true
  wait "$orca_pid" 2>/dev/null || true
}
trap stop_orca EXIT
for _ in $(seq 300); do
  grep -q "SPEECH OUTPUT: 'Screen reader on.'" "$ORCA_LOG" && break
  kill -0 "$orca_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "SPEECH OUTPUT: 'Screen reader on.'" "$ORCA_LOG" || {
  echo "with_orca.sh: Orca did not start:" >&2
  cat "$XDG_RUNTIME_DIR/orca.out" >&2
  exit 1
}
"$@"
