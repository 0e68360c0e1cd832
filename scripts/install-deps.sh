#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and demo the project.
# Installs only what is missing, so it is cheap to run every time.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libasio-dev libcurl4-openssl-dev
  googletest libgtest-dev libgmock-dev
  python3 python3-pyftpdlib curl
  python3-dev pybind11-dev python3-pytest python3-pytest-asyncio
  gcc-arm-linux-gnueabi g++-arm-linux-gnueabi qemu-user-static
  clang libclang-rt-14-dev
  util-linux procps
  e2fsprogs mount
  file lintian
)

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
