#!/usr/bin/env bash
# Builds the thread tests under ThreadSanitizer (build-tsan) and runs them. Only
# these tests: they are the ones that use the library from several threads.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -DTVQ_WARNINGS_AS_ERRORS=ON -DTVQ_SANITIZE=thread \
  -DTVQ_BUILD_TOOLS=OFF -DTVQ_BUILD_DEVICE=OFF -DTVQ_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target threads_test >/dev/null

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir build-tsan -R '^(DelegateReplacement|DefaultSocketRace)\.' --output-on-failure
