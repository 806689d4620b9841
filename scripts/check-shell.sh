#!/usr/bin/env bash
# Runs shellcheck over the project's shell scripts (scripts/, .ci/run, bench/run, the icon
# renderer and the end-to-end tests' runners); fails on any finding, notes and style
# included. The scripts say in a directive where a finding is what they mean.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v shellcheck >/dev/null ||
  { echo "shellcheck is not installed (scripts/setup-deps.sh ci)" >&2; exit 1; }
shellcheck scripts/*.sh .ci/run bench/run packaging/icons/render.sh tests/e2e/*.sh \
  packaging/windows/sign.sh tests/windows/*.sh
echo "shellcheck: clean"
