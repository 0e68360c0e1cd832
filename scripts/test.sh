#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a plain build
# and once under AddressSanitizer and UndefinedBehaviorSanitizer. Then the Debian
# packages are built and checked, the thread tests run under ThreadSanitizer,
# and each fuzzer briefly from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The plain build must have the Python module; it is left out where sanitizers are.
scripts/build.sh build -DTVQ_BUILD_PYTHON=ON
scripts/build.sh build-sanitize -DTVQ_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
# Every runner's output is kept so that one closing line can count them all.
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for dir in build build-sanitize; do
  echo "== tests in $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" | tee -a "$results" || status=1
done

echo "== Debian packages in build-package"
{ scripts/package.sh build-package/debs && tests/package/package_test.sh build-package/debs; } |
  tee -a "$results" || status=1

echo "== thread tests in build-tsan"
scripts/run-thread-tests.sh | tee -a "$results" || status=1

echo "== fuzzers in build-fuzz"
scripts/fuzz.sh 20 | tee -a "$results" || status=1

read -r passed failed < <(awk '
  /tests passed, [0-9]+ tests failed out of/ { total += $NF; failed += $(NF - 5) }
  /^fuzz_[a-z_]+: ok,/ { total++ }
  /^fuzz_[a-z_]+: FAILED/ { total++; failed++ }
  /^package test: ok/ { total++ }
  /^package test: FAILED/ { total++; failed++ }
  END { print total - failed, failed + 0 }' "$results")
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
echo "all: $passed passed, $failed failed"
exit $status
