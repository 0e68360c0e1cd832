#!/usr/bin/env bash
# Builds the Debian packages into a folder (default: packages/):
#   libtvqq7lib, libtvqq7lib-dev, tvqctl, mkplaytable-armel and python3-tvq.
#   scripts/package.sh [--arch arm64|armhf] [OUTPUT_DIR]
# The build for them is build-package/: the shared library, installed under /usr.
# With --arch they are cross-built for that Debian architecture instead, in
# build-package-ARCH/: libtvqq7lib, libtvqq7lib-dev and tvqctl (the device tool
# is the same package on every machine; the Python module needs the target's
# Python to build).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=
if [ "${1:-}" = --arch ]; then
  arch=${2:?--arch takes arm64 or armhf}
  shift 2
fi
out=$(realpath -m "${1:-packages}")
build=build-package
for_machine=(-DTVQ_BUILD_DEVICE=ON -DTVQ_BUILD_PYTHON=ON)
if [ -n "$arch" ]; then
  build=build-package-$arch
  triple=$(scripts/cross-deps.sh "$arch")
  for_machine=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/debian-cross.cmake"
    -DTVQ_CROSS_TRIPLE="$triple" -DCURL_LIBRARY="/usr/lib/$triple/libcurl.so"
    # GNUInstallDirs picks Debian's multiarch folder only for native builds.
    -DCMAKE_INSTALL_LIBDIR="lib/$triple"
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
    -DTVQ_BUILD_DEVICE=OFF -DTVQ_BUILD_PYTHON=OFF)
  # dpkg-shlibdeps, which CPack runs, then looks for the target's libraries.
  export DEB_HOST_ARCH=$arch
fi

# The changelog's date is the last commit's, so that the same sources give the same packages.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DTVQ_DEBIAN_PACKAGES=ON -DTVQ_COMPILER_CACHE=ON \
  -DTVQ_BUILD_TOOLS=ON "${for_machine[@]}" \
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
# Earlier versions of these packages go; those of other architectures stay.
for deb in "$build"/cpack/*.deb; do
  name=$(basename "$deb")
  rm -f "$out/${name%%_*}"_*_"${name##*_}"
  mv "$deb" "$out"/
  echo "$out/$name"
done
