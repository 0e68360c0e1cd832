#!/usr/bin/env bash
# Cross-builds the library, tvqctl and their tests for an ARM Linux target with
# Debian's cross compilers and runs the tests under qemu-user; the simulated
# device and the FTP servers the tests talk to run on this machine, as usual.
#   scripts/test-arm.sh arm64|armhf
# Then it builds the target's Debian packages (scripts/package.sh --arch),
# checks them unpacked, as for this machine, and installed into a Debian 12
# root of the target's own (tests/package/package_root_test.sh).
# Not built for the target: the Python module (it needs the target's Python),
# the loop adapters' tests (Qt, GLib, libuv for the target), the device tool
# (it has its own ARM build) and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-}
case "$arch" in
  arm64 | armhf) ;;
  *)
    echo "usage: $0 arm64|armhf" >&2
    exit 2
    ;;
esac

# The host's own test needs (FTP servers, Python, pyftpdlib) come first.
scripts/install-deps.sh
triple=$(scripts/cross-deps.sh "$arch" libgtest-dev libgmock-dev)

build=build-$arch
scripts/build.sh "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/debian-cross.cmake" \
  -DTVQ_CROSS_TRIPLE="$triple" -DCURL_LIBRARY="/usr/lib/$triple/libcurl.so" \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
  -DTVQ_BUILD_PYTHON=OFF -DTVQ_BUILD_DEVICE=OFF -DTVQ_BUILD_BENCH=OFF

status=0
echo "== tests in $build (under qemu-user)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1

debs=build-package-$arch/debs
echo "== Debian packages for $arch in $debs"
scripts/package.sh --arch "$arch" "$debs" || status=1
tests/package/package_test.sh --arch "$arch" "$debs" || status=1
tests/package/package_root_test.sh "$arch" "$debs" || status=1
exit $status
