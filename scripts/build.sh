#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh DIR [cmake options...]
# Warnings are errors in our own builds, which compile through ccache; later
# options may say otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
cmake -S . -B "$dir" -DTVQ_WARNINGS_AS_ERRORS=ON -DTVQ_COMPILER_CACHE=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
