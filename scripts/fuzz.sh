#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its seed corpus.
#   scripts/fuzz.sh [seconds per target] [target...]
# CI runs it briefly; run it by hand for longer, e.g. scripts/fuzz.sh 3600.
# New inputs go to build-fuzz/corpus/, failures to build-fuzz/crashes/; the
# committed seeds in tests/fuzz/corpus/ stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(answer_stream command_channel listing_parser listing_names clean_utf8)
fi

cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTVQ_WARNINGS_AS_ERRORS=ON -DTVQ_SANITIZE=address,undefined -DTVQ_COMPILER_CACHE=ON -DTVQ_BUILD_FUZZERS=ON \
  -DTVQ_BUILD_TOOLS=OFF -DTVQ_BUILD_DEVICE=OFF -DTVQ_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target tvq_fuzzers >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  crashes=build-fuzz/crashes/$target
  mkdir -p "$corpus" "$crashes"
  log=build-fuzz/fuzz_$target.log
  if build-fuzz/tests/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/" \
      "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 40 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)
  echo "fuzz_$target: $result, ${runs:-?} executions in ${seconds}s, $coverage"
done
exit $status
