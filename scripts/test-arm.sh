#!/usr/bin/env bash
# Cross-builds the library, tvqctl and their tests for an ARM Linux target with
# Debian's cross compilers and runs the tests under qemu-user; the simulated
# device and the FTP servers the tests talk to run on this machine, as usual.
#   scripts/test-arm.sh arm64|armhf
# Not built for the target: the Python module (it needs the target's Python),
# the loop adapters' tests (Qt, GLib, libuv for the target), the device tool
# (it has its own ARM build) and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-}
case "$arch" in
  arm64) triple=aarch64-linux-gnu qemu=qemu-aarch64 ;;
  armhf) triple=arm-linux-gnueabihf qemu=qemu-arm ;;
  *)
    echo "usage: $0 arm64|armhf" >&2
    exit 2
    ;;
esac

# The host's own test needs (FTP servers, Python, pyftpdlib) come first.
scripts/install-deps.sh
packages=("g++-$triple" qemu-user "libcurl4-openssl-dev:$arch" "libgtest-dev:$arch" "libgmock-dev:$arch"
  "libstdc++6:$arch")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: ${missing[*]}" >&2
  dpkg --print-foreign-architectures | grep -qx "$arch" || "${as_root[@]}" dpkg --add-architecture "$arch"
  "${as_root[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Tests start tvqctl themselves: the kernel hands the target's binaries to
# qemu once qemu-user-static's formats are registered.
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
format=qemu-${qemu#qemu-}
[ -e "$binfmt/$format" ] || cat "/usr/lib/binfmt.d/$format.conf" >"$binfmt/register"

build=build-$arch
scripts/build.sh "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/debian-cross.cmake \
  -DTVQ_CROSS_TRIPLE="$triple" -DCURL_LIBRARY="/usr/lib/$triple/libcurl.so" \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
  -DTVQ_BUILD_PYTHON=OFF -DTVQ_BUILD_DEVICE=OFF -DTVQ_BUILD_BENCH=OFF

echo "== tests in $build ($qemu)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
