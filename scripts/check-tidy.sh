#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the product's sources with the compile commands
# of a configured build; fails on any finding.  Usage: scripts/check-tidy.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
[ -f "$build/compile_commands.json" ] || cmake --preset debug >/dev/null
# The Win32 sources are checked with the Windows build's commands (scripts/windows.sh).
out=$(git ls-files 'app/*.cpp' 'operations/*.cpp' 'lib/*.cpp' 'tools/*.cpp' ':!:*_win32.cpp' |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet \
    --extra-arg=-Wno-unknown-warning-option 2>/dev/null | grep -E '(warning|error):' | sort -u || true)
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
echo "clang-tidy: clean"
