#!/usr/bin/env bash
# Builds the thread tests under ThreadSanitizer (build-tsan) and runs them. Only
# these tests: they are the ones that use the library from several threads
# (delegates replaced from other threads, the FTP client's own threads).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -DTVQ_WARNINGS_AS_ERRORS=ON -DTVQ_SANITIZE=thread -DTVQ_COMPILER_CACHE=ON -DTVQ_BUILD_TOOLS=OFF -DTVQ_BUILD_DEVICE=OFF \
  -DTVQ_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target threads_test ftp_client_test fault_test event_loop_test >/dev/null

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# The FTP client runs libcurl on threads of its own and reports on the loop;
# on every loop, the FTP clients' timers wait on the library's I/O thread.
ctest --test-dir build-tsan --output-on-failure -R \
  '^(DelegateReplacement|DefaultSocketRace|FtpClient|FtpSession|FtpSessions|FtpEnvironment|FtpUploadConfirmedLate|FtpServerThatNeverAnswersQuit)\.|^Robustness/Ftp|^ExternalLoop\.'
