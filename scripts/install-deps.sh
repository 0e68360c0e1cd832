#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs; only those missing, so it
# is cheap to run every time.
#   scripts/install-deps.sh          everything: build, tests, packages, benchmarks
#   scripts/install-deps.sh --demo   only what building and running the library,
#                                    tvqctl and tvq-sim take (scripts/demo.sh)
set -euo pipefail

demo_packages=(
  build-essential cmake pkg-config ccache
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
  # The reference the sync benchmark measures against.
  lftp
  # What the FTP servers below need to run: they are unpacked, not installed.
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libsodium23 libwrap0
  libacl1 libaudit1 libcap-ng0 libcap2 libsasl2-2 libssl3 libpam0g libpam-modules
  libpcre2-8-0 libnsl2 libtirpc3 libgssapi-krb5-2 libkrb5-3 passwd
)
# FTP servers from Debian that the sync tests run against (tests/tools/ftp_servers.py).
# They conflict with each other as packages, so each is unpacked into a folder of
# its own under ftp_server_root instead; one already there is left alone.
ftp_server_root=/opt/tvq-ftp-servers
ftp_servers=(vsftpd:vsftpd proftpd:proftpd-core pure-ftpd:pure-ftpd)

case "${1:-}" in
  --demo)
    packages=("${demo_packages[@]}")
    ftp_servers=()
    ;;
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

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=no
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -q
  updated=yes
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

for server in "${ftp_servers[@]}"; do
  folder=$ftp_server_root/${server%%:*}
  package=${server#*:}
  [ -d "$folder" ] && continue
  echo "Unpacking $package into $folder" >&2
  download=$(mktemp -d)
  # apt's own user fetches into the folder.
  chmod 777 "$download"
  if ! (cd "$download" && apt-get download -q "$package" >/dev/null); then
    if [ "$updated" = no ]; then
      "${as_root[@]}" apt-get update -q
      updated=yes
    fi
    (cd "$download" && apt-get download -q "$package" >/dev/null)
  fi
  # Unpacked beside, then moved, so that a folder present is always whole.
  "${as_root[@]}" mkdir -p "$ftp_server_root"
  "${as_root[@]}" dpkg -x "$download"/"$package"_*.deb "$folder.new"
  "${as_root[@]}" mv "$folder.new" "$folder"
  rm -rf "$download"
done
