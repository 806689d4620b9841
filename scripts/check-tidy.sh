#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the product's sources with the compile commands
# of a configured build. Fails on any finding, and when clang-tidy is missing, does not run
# or finds no source to check; every finding is shown.
# Usage: scripts/check-tidy.sh [build-dir]       the sources built on Linux (build/debug by default)
#        scripts/check-tidy.sh --win32 build-dir the Win32 sources, with the MinGW cross build's
#                                                commands (scripts/windows.sh tidy)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "check-tidy.sh: $*" >&2; exit 1; }
command -v clang-tidy >/dev/null || fail "clang-tidy is not installed (scripts/setup-deps.sh ci)"

args=(--quiet --warnings-as-errors='*' --extra-arg=-Wno-unknown-warning-option)
if [ "${1:-}" = --win32 ]; then
  [ $# -eq 2 ] || fail "usage: $0 --win32 build-dir"
  build=$2
  # clang aimed at MinGW, with MinGW's headers.
  triple=x86_64-w64-mingw32
  gcc_dir=$(dirname "$($triple-g++-posix -print-libgcc-file-name)")
  args+=("--extra-arg=--target=$triple" --extra-arg=-nostdinc++
         --extra-arg=-isystem"$gcc_dir/include/c++"
         --extra-arg=-isystem"$gcc_dir/include/c++/$triple"
         --extra-arg=-isystem"/usr/$triple/include")
  mapfile -t files < <(git ls-files '*_win32.cpp')
else
  build=${1:-build/debug}
  # Without a build directory given: the debug build, built (clang-tidy reads the headers that
  # the build generates).
  if [ $# -eq 0 ]; then
    cmake --preset debug >/dev/null
    cmake --build --preset debug
  fi
  mapfile -t files < <(git ls-files 'app/*.cpp' 'operations/*.cpp' 'lib/*.cpp' 'tools/*.cpp' \
    ':!:*_win32.cpp')
fi
[ -f "$build/compile_commands.json" ] || fail "no $build/compile_commands.json"
[ ${#files[@]} -gt 0 ] || fail "no source to check"

log=$(mktemp)
trap 'rm -rf "$log"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$build" "${args[@]}" >"$log" 2>&1 || status=$?
# Everything clang-tidy said but its count of the warnings it filtered out (system headers).
grep -vE '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' "$log" >&2 || [ $? -eq 1 ]
[ "$status" -eq 0 ] || fail "clang-tidy failed (exit $status) over ${#files[@]} sources"
echo "clang-tidy: ${#files[@]} sources clean"
