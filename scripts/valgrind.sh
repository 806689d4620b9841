#!/usr/bin/env bash
# Memcheck over short end-to-end sessions of the real window and the real device library
# against tk4d9p-sim: the soak program for a few hundred ticks over a noisy line whose cable
# comes loose (reconnects included), the hostile-module tests, and two end-to-end tests. The
# tk4d9p-sim processes they start run under memcheck too (--trace-children), each with a log
# of its own. Fails on any invalid access, use of uninitialised memory, or a definitely or
# indirectly lost block, in the tests or in any simulator. What the program keeps on purpose stays reachable and is not an error: the soak
# holds the window's last device object until it exits, as the tool does, and Qt, glib and
# fontconfig keep their one-time allocations in statics. No suppressions are needed for that;
# tests/valgrind.supp is used if it exists.
# Usage: scripts/valgrind.sh [ticks]   (300 soak ticks by default)
# The preset is debug unless VALGRIND_PRESET says otherwise (soak: optimised, with the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${VALGRIND_PRESET:-debug}"
ticks="${1:-300}"
scripts/setup-deps.sh test
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/setup-deps.sh ci)" >&2; exit 1; }
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target soak test_hostile test_end_to_end
build="build/$preset"

# shellcheck disable=SC2054  # the commas belong to valgrind's option values
options=(--tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible
         --errors-for-leak-kinds=definite,indirect --num-callers=30 --error-exitcode=99
         --trace-children=yes)
[ -f tests/valgrind.supp ] && options+=(--suppressions=tests/valgrind.supp)
export QT_QPA_PLATFORM=offscreen

logs=$(mktemp -d)
status=0
# Errors memcheck reported in one process's log. A simulator that its test stopped with
# SIGKILL writes no summary, so the reports themselves are counted, and the leak lines of
# those that ended normally.
errors_in() {
  grep -cE '^==[0-9]+== (Invalid (read|write|free)|Conditional jump|Use of uninitialised|Syscall param|Mismatched free|Source and destination overlap)|(definitely|indirectly) lost: [1-9]|ERROR SUMMARY: [1-9]' "$1" || true
}

run() {
  local name=$1
  shift
  echo "== valgrind: $name"
  # The program's own output to $name.log, memcheck's of each process to $name.<pid>.memcheck.
  if valgrind "${options[@]}" --log-file="$logs/$name.%p.memcheck" "$@" >"$logs/$name.log" 2>&1; then
    result=passed
  else
    result="FAILED (exit $?)"
    status=1
  fi
  grep -E '^soak: (ticks|library|wall)|^\[  (PASSED|FAILED)' "$logs/$name.log" || true
  local parent
  parent=$(grep -l -m1 "Command: $1" "$logs/$name".*.memcheck | head -n1)
  grep -E '(ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable):' \
    "$parent" | sed 's/^==[0-9]*== */  /'
  local simulators=0 bad=0
  for log in "$logs/$name".*.memcheck; do
    [ "$log" = "$parent" ] && continue
    simulators=$((simulators + 1))
    if [ "$(errors_in "$log")" != 0 ]; then
      bad=$((bad + 1))
      echo "  errors in $log"
    fi
  done
  echo "  simulators under memcheck: $simulators, with errors: $bad"
  if [ "$bad" != 0 ]; then
    result="FAILED (a simulator)"
    status=1
  fi
  echo "  $name: $result (logs: $logs/$name.*)"
}

run soak "$build/tests/soak/soak" --ticks "$ticks" --no-pace --vanish-after 800 --replug-after 300
run test_hostile "$build/tests/e2e/test_hostile"
run test_end_to_end "$build/tests/e2e/test_end_to_end" \
  --gtest_filter='EndToEnd.LiveValuesFollowTheModule:EndToEnd.UnpluggedCableLeavesTheWindowRunningAndReconnects'
exit "$status"
