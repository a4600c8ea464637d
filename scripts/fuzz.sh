#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build (or the ones named) for a while, each starting
# from its seed corpus in tests/fuzz/<target>/ (copied: the tree is never written to).
#
#   scripts/fuzz.sh <build-dir> <seconds> [target...]     e.g. scripts/fuzz.sh build/fuzz 45
#
# FUZZ_RUNS=N also ends a target after N executions. Prints one line per target with its
# executions and rate; a target that finds a crash fails the script and keeps the input in
# <build-dir>/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:?usage: scripts/fuzz.sh <build-dir> <seconds> [target...]}"
seconds="${2:?usage: scripts/fuzz.sh <build-dir> <seconds> [target...]}"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in $(find src -name '*_fuzz.cpp' | sort); do targets+=("$(basename "$source" .cpp)"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/fuzz-findings"
mkdir -p "$findings"

failed=0
for target in "${targets[@]}"; do
  bin=$(find "$build/src" -name "$target" -type f -perm -u+x | head -n1)
  if [ -z "$bin" ]; then
    echo "fuzz: $target is not built in $build (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 1
  fi
  corpus="$work/$target"
  mkdir -p "$corpus"
  if [ -d "tests/fuzz/$target" ]; then cp -r "tests/fuzz/$target/." "$corpus/"; fi
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/$target-")
  if [ -n "${FUZZ_RUNS:-}" ]; then args+=(-runs="$FUZZ_RUNS"); fi
  log="$work/$target.log"
  if "$bin" "${args[@]}" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} executions, ${rate:-?}/s, seeds $(ls "tests/fuzz/$target" 2>/dev/null | wc -l)"
  else
    echo "fuzz: $target FAILED (input kept in $findings/):" >&2
    tail -n 40 "$log" >&2
    failed=1
  fi
done
exit $failed
