#!/usr/bin/env bash
# Runs every benchmark, each side by side with its reference in the same run,
# and prints one table of medians and ratios. The full output of each benchmark
# goes to standard error.
#
#   bench/run_all.sh [build folder, default build]
#
# Sizes can be lowered for a quick look: COMMANDS, UPLOAD_MIB, ENTRIES (of the
# listing), DEVICES (driven at once), SERVERS and SERVER_UPLOAD_MIB (uploads at
# once), ROUNDS; the mkplaytable benchmark reads its own ENTRIES_CARD and
# REPETITIONS and runs only as root (it mounts over /mnt/sdcard and /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
rounds=${ROUNDS:-5}

cmake --build "$build" -j2 --target roundtrip_bench upload_bench listing_bench mkplaytable \
  loop_gap_bench many_devices_bench many_uploads_bench >&2
outputs=$(mktemp -d)
trap 'rm -rf "$outputs"' EXIT

run() {
  local name=$1
  shift
  echo "== $name: $*" >&2
  "$@" | tee "$outputs/$name" >&2
}

# vsftpd (installed, started and given a user by the benchmarks) needs root.
servers=pyftpdlib
if [ "$(id -u)" = 0 ]; then servers=both; fi
run roundtrip "$build/bench/command_roundtrip/roundtrip_bench" "${COMMANDS:-5000}" "$rounds"
run upload "$build/bench/ftp_upload/upload_bench" "${UPLOAD_MIB:-256}" "$rounds" "$servers"
run listing "$build/bench/ftp_listing/listing_bench" "${ENTRIES:-10000}" "$rounds" "$servers"
run devices "$build/bench/many_devices/many_devices_bench" "${DEVICES:-256}" "$rounds"
run uploads "$build/bench/ftp_many_uploads/many_uploads_bench" "${SERVERS:-16}" \
  "${SERVER_UPLOAD_MIB:-64}" "$rounds"
if [ "$(id -u)" = 0 ]; then
  ENTRIES=${ENTRIES_CARD:-100000} run mkplaytable "$root/bench/mkplaytable/run.sh" \
    "$build/device/mkplaytable"
fi

# Rows: measure | TVQQ7Lib | reference | ratio TVQQ7Lib / reference
rows() {
  grep -h '^TABLE|' "$outputs/roundtrip" "$outputs/listing" "$outputs/devices" \
    "$outputs/uploads" | cut -d'|' -f2-
  # With both servers the last figures (vsftpd) are the ones kept.
  awk -v mib="${UPLOAD_MIB:-256}" '
    /^file manager: .*MiB\/s/ { rate = $3; peak = $(NF - 1) }
    /^curl command: .*MiB\/s/ { curlRate = $3; curlPeak = $(NF - 1) }
    /^client CPU per upload/ { cpu = $7 * 1000 / mib; curlCpu = $10 * 1000 / mib }
    END {
      printf "upload %s MiB, MiB/s|%.1f|%.1f|%.2f\n", mib, rate, curlRate, rate / curlRate
      printf "upload, CPU ms per MiB|%.2f|%.2f|%.2f\n", cpu, curlCpu, cpu / curlCpu
      printf "upload, peak RSS MiB|%.1f|%.1f|%.2f\n", peak, curlPeak, peak / curlPeak
    }' "$outputs/upload"
  if [ -f "$outputs/mkplaytable" ]; then
    awk '
      /^mkplaytable \(native\) median:/ { wall = $5; cpu = $8 }
      /^pipeline median:/ { pwall = $4; pcpu = $7 }
      END {
        printf "mkplaytable, wall ms|%s|%s|%.2f\n", wall, pwall, wall / pwall
        printf "mkplaytable, CPU ms|%s|%s|%.2f\n", cpu, pcpu, cpu / pcpu
      }' "$outputs/mkplaytable"
  fi
}

echo
printf "%-58s %12s %12s %8s\n" "measure (each reference: bench/RESULTS.md)" "TVQQ7Lib" "reference" "ratio"
rows | awk -F'|' '{ printf "%-58s %12s %12s %8s\n", $1, $2, $3, $4 }'
