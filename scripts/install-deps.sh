#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs; only those missing, so it
# is cheap to run every time.
#   scripts/install-deps.sh          everything: build, tests, packages, benchmarks
#   scripts/install-deps.sh --demo   only what building and running the library,
#                                    tvqctl and tvq-sim take (scripts/demo.sh)
set -euo pipefail

demo_packages=(
  build-essential cmake pkg-config
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev
  python3 python3-pyftpdlib
)
# The tests, the device tool's ARM build (run under QEMU), the fuzzers, the
# Debian packages and their checks, the benchmarks.
test_packages=(
  git curl
  googletest libgtest-dev libgmock-dev
  # The event loops the adapters are tested with; the library itself needs none.
  qt6-base-dev libglib2.0-dev libuv1-dev
  # The Python module and its tests.
  python3-dev pybind11-dev python3-pytest python3-pytest-asyncio mypy
  gcc-arm-linux-gnueabi g++-arm-linux-gnueabi qemu-user-static
  clang libclang-rt-14-dev
  util-linux procps
  e2fsprogs mount
  file lintian
)

case "${1:-}" in
  --demo) packages=("${demo_packages[@]}") ;;
  "") packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [--demo]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
