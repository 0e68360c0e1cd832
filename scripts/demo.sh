#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo against the simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
echo "The library is built in build/; the simulated device and the client come next."
