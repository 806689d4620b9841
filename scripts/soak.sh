#!/usr/bin/env bash
# Builds the soak program and runs it: the real window, headless, polling a simulated module
# over a noisy line whose cable comes loose again and again, checked after every tick.
# Usage: scripts/soak.sh [ticks] [soak options]   (20000 ticks by default, 500 ms apart;
#        add --no-pace to run them back to back; soak --help lists the options)
# The preset is soak (an optimised build with the tests, in build/soak) unless SOAK_PRESET says
# otherwise (e.g. SOAK_PRESET=debug).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${SOAK_PRESET:-soak}"
ticks="${1:-20000}"
[ $# -gt 0 ] && shift
scripts/setup-deps.sh test
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target soak
QT_QPA_PLATFORM=offscreen "build/$preset/tests/soak/soak" --ticks "$ticks" "$@"
