#!/usr/bin/env bash
# Builds the fuzz targets with the "fuzz" preset (clang, libFuzzer, ASan, UBSan) and runs each
# for a while on a copy of its seeds (fuzz/corpus/<name>). Exits non-zero if a fuzzer finds a
# crash; the input that caused it is left in build/fuzz/ as <target>-crash-*.
# Usage: scripts/fuzz-smoke.sh [seconds per target]   (20 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
# target:seed directory:longest input
targets=(fuzz_decoder:decoder:512 fuzz_pipe_link:pipe_link:9000 fuzz_utf8:utf8:256
  fuzz_eeprom:eeprom:512)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]%%:*}"
# libFuzzer adds what it finds to the first corpus directory: work on copies of the seeds.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for entry in "${targets[@]}"; do
  IFS=: read -r target seeds maxlen <<<"$entry"
  mkdir "$work/$target"
  cp fuzz/corpus/"$seeds"/* "$work/$target"/
  echo "== $target (${seconds} s)"
  build/fuzz/fuzz/"$target" -max_total_time="$seconds" -max_len="$maxlen" \
    -artifact_prefix="$PWD/build/fuzz/$target-" "$work/$target"
done
