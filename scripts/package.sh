#!/usr/bin/env bash
# Builds the Debian packages into a folder (default: packages/):
#   libtvqq7lib, libtvqq7lib-dev, tvqctl, mkplaytable-armel and python3-tvq.
#   scripts/package.sh [OUTPUT_DIR]
# The build for them is build-package/: the shared library, installed under /usr.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-packages}")
build=build-package

# The changelog's date is the last commit's, so that the same sources give the same packages.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DTVQ_DEBIAN_PACKAGES=ON -DTVQ_COMPILER_CACHE=ON \
  -DTVQ_BUILD_TOOLS=ON -DTVQ_BUILD_DEVICE=ON -DTVQ_BUILD_PYTHON=ON \
  -DTVQ_BUILD_TESTS=OFF -DTVQ_BUILD_BENCH=OFF -DTVQ_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

rm -rf "$build/cpack"
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >/dev/null
# CPack has the shared library's maintainer scripts call ldconfig; the package
# carries dpkg's ldconfig trigger instead, so they go.
library_deb=$(echo "$build"/cpack/libtvqq7lib_*.deb)
unpacked=$build/cpack/unpacked
rm -rf "$unpacked"
dpkg-deb -R "$library_deb" "$unpacked"
rm -f "$unpacked/DEBIAN/postinst" "$unpacked/DEBIAN/postrm"
dpkg-deb --root-owner-group -Zxz -b "$unpacked" "$library_deb" >/dev/null

mkdir -p "$out"
rm -f "$out"/*.deb
mv "$build"/cpack/*.deb "$out"/
ls -1 "$out"/*.deb
