#!/usr/bin/env bash
# Runs the command channel's simulation for as long as asked, a new seed per
# world, and prints each failing seed with its replay command and trace.
#   scripts/simulate.sh [seconds] [first seed] [more channel_sim options...]
# e.g. scripts/simulate.sh 3600, or scripts/simulate.sh 600 1000000 --destroy-in-callbacks 0
# Two runs with different first seeds cover different worlds; the run prints
# the last seed it reached.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
first=${2:-1}
shift 2 || shift $# || true
cmake -S . -B build -DTVQ_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build -j "$(nproc)" --target channel_sim >/dev/null
build/tests/simulation/channel_sim --seconds "$seconds" --first-seed "$first" "$@"
