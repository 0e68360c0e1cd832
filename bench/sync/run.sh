#!/bin/sh
# Runs sync_bench inside a private network namespace whose loopback link is
# shaped like the device's Wi-Fi (40 Mbit/s, 1500-byte frames). Needs root.
#   bench/sync/run.sh BUILD_DIR [rounds] [transfers,...]
set -eu
build=${1:?usage: run.sh BUILD_DIR [rounds] [transfers,...]}
shift
exec unshare -n sh -c '
  ip link set lo up mtu 1500
  tc qdisc add dev lo root tbf rate 40mbit burst 64kb latency 100ms
  exec "$0" "$@"' "$build/bench/sync/sync_bench" "$build/bin/tvqctl" "$@"
