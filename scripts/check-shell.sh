#!/usr/bin/env bash
# Runs shellcheck over every shell script of the tree (each file whose first line names sh or
# bash, new ones included); fails on any finding, notes and style included, and when the
# tool is missing or does not run. The scripts say in a directive where a finding is what
# they mean.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "check-shell.sh: $*" >&2; exit 1; }
command -v shellcheck >/dev/null || fail "shellcheck is not installed (scripts/setup-deps.sh ci)"
scripts=()
while IFS= read -r file; do
  [ -f "$file" ] || continue
  IFS= read -r first <"$file" || true
  [[ $first =~ ^#!.*[/\ ](ba)?sh([[:space:]]|$) ]] && scripts+=("$file")
done < <(git ls-files; git ls-files --others --exclude-standard)
[ ${#scripts[@]} -gt 0 ] || fail "no shell script found"
shellcheck "${scripts[@]}" || fail "shellcheck failed (exit $?) over ${#scripts[@]} scripts"
echo "shellcheck: ${#scripts[@]} scripts clean"
