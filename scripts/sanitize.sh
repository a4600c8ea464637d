#!/usr/bin/env bash
# The suites under the sanitizers and a short run of every fuzz target. Any sanitizer report
# fails it (ASan and UBSan stop the test at the first one; TSan ends the test with exit code 66).
# On two cores each of the asan and tsan stages takes about half an hour (build and suite).
#
#   scripts/sanitize.sh [asan] [tsan] [fuzz]     the stages named, or all three
#
# FUZZ_SECONDS=N sets each fuzz target's run (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(asan tsan fuzz)
for stage in "${stages[@]}"; do
  case "$stage" in
    asan | tsan | fuzz) ;;
    *) echo "sanitize: unknown stage $stage (asan, tsan or fuzz)" >&2; exit 2 ;;
  esac
done
jobs=$(nproc)

for stage in "${stages[@]}"; do
  case "$stage" in
    asan)
      # AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite (the native
      # window's system libraries keep memory until exit: cmake/lsan-suppressions.txt).
      cmake --preset asan
      cmake --build --preset asan -j "$jobs"
      ctest --preset asan -j "$jobs"
      ;;
    tsan)
      # ThreadSanitizer over the whole suite (GLib's and GIO's own calls are ignored:
      # cmake/tsan-suppressions.txt). The native window's test is left out: its reports lie only
      # inside WebKit and GLib, which are not instrumented and whose synchronisation TSan cannot
      # see. Boost.Asio's fences draw a compiler warning (-Wtsan): TSan does not model fences,
      # which can only add reports, never hide one.
      cmake --preset tsan
      cmake --build --preset tsan -j "$jobs"
      ctest --preset tsan -j "$jobs" -E '^shell_window_xvfb$'
      ;;
    fuzz)
      # Every fuzz target from its seed corpus (tests/fuzz/).
      fuzz_targets=()
      for source in $(find src -name '*_fuzz.cpp' | sort); do fuzz_targets+=("$(basename "$source" .cpp)"); done
      cmake --preset fuzz
      cmake --build --preset fuzz -j "$jobs" --target "${fuzz_targets[@]}"
      bash scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-30}"
      ;;
  esac
done
