#!/usr/bin/env bash
# Builds the decoder fuzz target with the "fuzz" preset (clang, libFuzzer, ASan, UBSan) and
# runs it for a while. Exits non-zero if the fuzzer finds a crash; the input that caused it is
# left in build/fuzz/ as crash-*.
# Usage: scripts/fuzz-smoke.sh [seconds]   (20 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_decoder
# libFuzzer adds what it finds to the first corpus directory: work on a copy of the seeds.
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/decoder/* "$corpus"/
build/fuzz/fuzz/fuzz_decoder -max_total_time="$seconds" -max_len=512 \
  -artifact_prefix="$PWD/build/fuzz/" "$corpus"
