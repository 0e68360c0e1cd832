#!/usr/bin/env bash
# Installs what building for an ARM Linux target with Debian's cross compilers
# takes, and lets the kernel hand the target's programs to qemu-user:
#   scripts/cross-deps.sh arm64|armhf [PACKAGE...]
# PACKAGE... are further target libraries, named without the ":ARCH".
# Prints the target's GNU triple.
set -euo pipefail
arch=${1:-}
case "$arch" in
  arm64) triple=aarch64-linux-gnu qemu=qemu-aarch64 ;;
  armhf) triple=arm-linux-gnueabihf qemu=qemu-arm ;;
  *)
    echo "usage: $0 arm64|armhf [PACKAGE...]" >&2
    exit 2
    ;;
esac
shift
packages=("g++-$triple" qemu-user qemu-user-static "libcurl4-openssl-dev:$arch" "libstdc++6:$arch")
for package in "$@"; do packages+=("$package:$arch"); done
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  dpkg --print-foreign-architectures | grep -qx "$arch" || "${as_root[@]}" dpkg --add-architecture "$arch"
  "${as_root[@]}" apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >&2
fi

# Tests and checks start the target's programs themselves: the kernel hands
# them to qemu once qemu-user-static's formats are registered.
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
format=qemu-${qemu#qemu-}
[ -e "$binfmt/$format" ] ||
  "${as_root[@]}" sh -c "cat /usr/lib/binfmt.d/$format.conf >$binfmt/register"
echo "$triple"
