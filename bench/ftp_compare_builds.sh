#!/usr/bin/env bash
# Alternates the FTP benchmarks of two build folders, one run of each per round,
# so that both meet the same load; writes every run's output and the load
# average at each step to OUT. Build the benchmarks in both folders first.
#
#   bench/ftp_compare_builds.sh BEFORE_BUILD AFTER_BUILD ROUNDS OUT [UPLOAD_MIB] [SERVER]
set -u
before=$1 after=$2 rounds=$3 out=$4 mib=${5:-256} server=${6:-vsftpd}
mkdir -p "$out"
for round in $(seq 1 "$rounds"); do
  for side in before after; do
    build=$before
    [ "$side" = after ] && build=$after
    echo "round $round $side load $(cat /proc/loadavg)" >>"$out/log"
    "$build/bench/ftp_upload/upload_bench" "$mib" 1 "$server" >"$out/upload.$side.$round" 2>&1
    "$build/bench/ftp_listing/listing_bench" 10000 1 pyftpdlib >"$out/listing.$side.$round" 2>&1
    "$build/bench/ftp_many_uploads/many_uploads_bench" 16 16 1 >"$out/many.$side.$round" 2>&1
  done
done
echo "end load $(cat /proc/loadavg)" >>"$out/log"
