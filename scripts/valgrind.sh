#!/usr/bin/env bash
# Memcheck over short end-to-end sessions of the real window and the real device library
# against module-sim: the soak program for a few hundred ticks over a noisy line whose cable
# comes loose (reconnects included), the hostile-module tests, and two end-to-end tests.
# Fails on any invalid access, use of uninitialised memory, or a definitely or indirectly
# lost block. What the program keeps on purpose stays reachable and is not an error: the soak
# holds the window's last device object until it exits, as the tool does, and Qt, glib and
# fontconfig keep their one-time allocations in statics. No suppressions are needed for that;
# tests/valgrind.supp is used if it exists.
# Usage: scripts/valgrind.sh [ticks]   (300 soak ticks by default)
# The preset is debug unless VALGRIND_PRESET says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${VALGRIND_PRESET:-debug}"
ticks="${1:-300}"
scripts/setup-deps.sh test
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/setup-deps.sh ci)" >&2; exit 1; }
cmake --preset "$preset" -DTK_BUILD_TESTS=ON >/dev/null
cmake --build --preset "$preset" --target soak test_hostile test_end_to_end
build="build/$preset"

options=(--tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible
         --errors-for-leak-kinds=definite,indirect --num-callers=30 --error-exitcode=99)
[ -f tests/valgrind.supp ] && options+=(--suppressions=tests/valgrind.supp)
export QT_QPA_PLATFORM=offscreen

logs=$(mktemp -d)
status=0
run() {
  local name=$1
  shift
  echo "== valgrind: $name"
  if valgrind "${options[@]}" "$@" >"$logs/$name.log" 2>&1; then
    result=passed
  else
    result="FAILED (exit $?)"
    status=1
  fi
  grep -E '^soak: (ticks|library|wall)|^\[  (PASSED|FAILED)' "$logs/$name.log" || true
  grep -E '(ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable):' \
    "$logs/$name.log" | sed 's/^==[0-9]*== */  /'
  echo "  $name: $result (log: $logs/$name.log)"
}

run soak "$build/tests/soak/soak" --ticks "$ticks" --no-pace --vanish-after 800 --replug-after 300
run test_hostile "$build/tests/e2e/test_hostile"
run test_end_to_end "$build/tests/e2e/test_end_to_end" \
  --gtest_filter='EndToEnd.LiveValuesFollowTheModule:EndToEnd.UnpluggedCableLeavesTheWindowRunningAndReconnects'
exit "$status"
