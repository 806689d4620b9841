#!/usr/bin/env bash
# Runs a command under memcheck, the tk4d9p-sim processes it starts too (--trace-children),
# each process with a log of its own in LOGS. Fails on any invalid access, use of uninitialised
# memory, or a definitely or indirectly lost block, in the command or in any simulator, and
# when valgrind is missing or does not run. What the program keeps on purpose stays reachable
# and is not an error: the soak holds the window's last device object until it exits, as the
# tool does, and Qt, glib and fontconfig keep their one-time allocations in statics. No
# suppressions are needed for that; tests/valgrind.supp is used if it exists.
#   under_memcheck.sh LOGS COMMAND [arguments...]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 LOGS COMMAND [arguments...]" >&2; exit 2; }
logs=$1
shift
fail() { echo "under_memcheck.sh: $*" >&2; exit 1; }
command -v valgrind >/dev/null || fail "valgrind is not installed (scripts/setup-deps.sh ci)"
# shellcheck disable=SC2054  # the commas belong to valgrind's option values
options=(--tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible
         --errors-for-leak-kinds=definite,indirect --num-callers=30 --error-exitcode=99
         --trace-children=yes)
supp=$(dirname "$0")/../valgrind.supp
[ -f "$supp" ] && options+=(--suppressions="$supp")
rm -rf "$logs"
mkdir -p "$logs"

status=0
# The program's own output is shown as it runs; memcheck's of each process goes to its log.
valgrind "${options[@]}" --log-file="$logs/%p.memcheck" "$@" || status=$?
parent=$(grep -l -m1 "Command: $1" "$logs"/*.memcheck | head -n1) ||
  fail "valgrind wrote no log for $1 (exit $status)"
grep -E '(ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable):' \
  "$parent" | sed 's/^==[0-9]*== */  /'
# Errors memcheck reported in a simulator's log. A simulator that its test stopped with
# SIGKILL writes no summary, so the reports themselves are counted, and the leak lines of
# those that ended normally.
pattern='^==[0-9]+== (Invalid (read|write|free)|Conditional jump|Use of uninitialised|Syscall param|Mismatched free|Source and destination overlap)|(definitely|indirectly) lost: [1-9]|ERROR SUMMARY: [1-9]'
simulators=0 bad=0
for log in "$logs"/*.memcheck; do
  [ "$log" = "$parent" ] && continue
  simulators=$((simulators + 1))
  found=$(grep -cE "$pattern" "$log") || [ $? -eq 1 ] || fail "grep failed on $log"
  if [ "$found" != 0 ]; then
    bad=$((bad + 1))
    echo "  errors in $log"
  fi
done
echo "  simulators under memcheck: $simulators, with errors: $bad (logs: $logs)"
[ "$status" -eq 0 ] || fail "$1 failed under memcheck (exit $status)"
[ "$bad" -eq 0 ] || fail "memcheck found errors in $bad simulator(s)"
