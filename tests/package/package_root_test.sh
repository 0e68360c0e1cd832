#!/usr/bin/env bash
# Installs the packages that scripts/package.sh --arch made into a Debian 12
# root of that architecture, as a user of such a machine would, and runs what
# they hold there under qemu-user: tvq-sim, tvqctl and examples/minimal_app
# (cross-built here against the installed development package).
#   tests/package/package_root_test.sh arm64|armhf DEB_DIR
# Needs root (debootstrap, chroot). The root is made once, with what the
# packages depend on, and kept in /var/cache/tvq-roots/ARCH; each run installs
# into a copy of it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD
arch=${1:?usage: $0 arm64|armhf DEB_DIR}
debs=$(realpath "${2:?usage: $0 arm64|armhf DEB_DIR}")
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
version=$(sed -n 's/^project(TVQQ7Lib VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

base=/var/cache/tvq-roots/$arch
if [ ! -d "$base" ]; then
  command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
  # What the packages depend on comes with the root, so that installing them
  # needs nothing more.
  rm -rf "$base.new"
  mkdir -p "$(dirname "$base")"
  debootstrap --arch="$arch" --variant=minbase \
    --include=libcurl4,libcurl4-openssl-dev,libstdc++6,python3,python3-pyftpdlib \
    bookworm "$base.new" http://deb.debian.org/debian >&2
  mv "$base.new" "$base"
fi

root=$(mktemp -d /var/tmp/tvq-root-"$arch".XXXXXX)
check_log=$root/check.log
source tests/package/checks.sh
cleanup() {
  stop_simulator
  rm -rf "$root"
}
trap cleanup EXIT
cp -a "$base/." "$root"

mkdir -p "$root/tmp/debs"
cp "$debs"/{libtvqq7lib,libtvqq7lib-dev,tvqctl}_"$version"_"$arch".deb "$root/tmp/debs/"
check "dpkg installs libtvqq7lib, libtvqq7lib-dev and tvqctl into a Debian 12 $arch root" \
  chroot "$root" sh -c 'dpkg -i /tmp/debs/*.deb'

# An app built the way its makers would, through the installed pkg-config file.
app_build() {
  local flags
  flags=$(PKG_CONFIG_LIBDIR=$root/usr/lib/$multiarch/pkgconfig pkg-config --cflags --libs tvqq7lib)
  # shellcheck disable=SC2086 # pkg-config's output is a list of words
  "$multiarch-g++" -std=c++20 -Wall -Wextra -Werror "$source/examples/minimal_app/main.cpp" \
    -o "$root/tmp/minimal_app" $flags -Wl,-rpath-link,"$root/usr/lib/$multiarch"
}
check "minimal_app cross-builds against the installed libtvqq7lib-dev" app_build

exec {sim_out}< <(exec chroot "$root" tvq-sim --data-dir /tmp/device)
sim_pid=$!
if read -r -t 120 -u "$sim_out" listening; then
  port=$(/usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1])["command_port"])' \
    "$listening")
  answers() {
    local output
    output=$(timeout 60 chroot "$root" /tmp/minimal_app 127.0.0.1 "$port") && echo "$output" &&
      grep -q '^didReceivedInfo: ' <<<"$output"
  }
  check "minimal_app, run in the root, gets the information of the root's tvq-sim" answers
  check "the root's tvqctl asks the root's tvq-sim for its information" \
    timeout 120 chroot "$root" tvqctl --host 127.0.0.1 --port "$port" info
else
  fail "the root's tvq-sim did not start"
fi

if [ "$failures" -ne 0 ]; then
  echo "package root test ($arch): FAILED ($failures checks)"
  exit 1
fi
echo "package root test ($arch): ok"
