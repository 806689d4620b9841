#!/usr/bin/env bash
# Fails if any C++ source differs from what clang-format 14 makes of it (each difference is
# shown), and when clang-format is missing, is another release, does not run or finds no source.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "check-format.sh: $*" >&2; exit 1; }
command -v clang-format >/dev/null || fail "clang-format is not installed (scripts/setup-deps.sh ci)"
version=$(clang-format --version) || fail "clang-format --version failed"
[[ $version == *"clang-format version 14."* ]] || fail "clang-format 14 is needed, not: $version"
mapfile -d '' files < <(git ls-files -z '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || fail "no source to check"
printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run -Werror ||
  fail "clang-format failed (exit $?) over ${#files[@]} sources"
echo "clang-format: ${#files[@]} sources formatted"
