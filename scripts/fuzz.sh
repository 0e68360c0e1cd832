#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its seed corpus.
#   scripts/fuzz.sh [--fast] [seconds per target] [target...]
# CI runs it briefly, under AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/; run it by hand for longer, e.g. scripts/fuzz.sh 3600.
# --fast builds build-fuzz-fast/ without sanitizers and runs libFuzzer with
# its plain schedule (-entropic=0), for long runs at several times the speed
# (command_channel unless targets are named); what it finds is replayed in the
# sanitized build to see memory faults.
# New inputs go to <build>/corpus/, failures to <build>/crashes/; the committed
# seeds in tests/fuzz/corpus/ stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
sanitize=address,undefined
default_targets=(answer_stream command_channel listing_parser listing_names clean_utf8)
fuzzer_options=()
if [ "${1:-}" = --fast ]; then
  shift
  build=build-fuzz-fast
  sanitize=
  default_targets=(command_channel)
  fuzzer_options=(-entropic=0)
fi
seconds=${1:-20}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=("${default_targets[@]}")
fi

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTVQ_WARNINGS_AS_ERRORS=ON -DTVQ_SANITIZE="$sanitize" -DTVQ_COMPILER_CACHE=ON -DTVQ_BUILD_FUZZERS=ON \
  -DTVQ_BUILD_TOOLS=OFF -DTVQ_BUILD_DEVICE=OFF -DTVQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  crashes=$build/crashes/$target
  mkdir -p "$corpus" "$crashes"
  log=$build/fuzz_$target.log
  if "$build"/tests/fuzz/fuzz_$target "${fuzzer_options[@]}" -max_total_time="$seconds" -timeout=10 \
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
