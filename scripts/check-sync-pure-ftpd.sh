#!/bin/sh
# tvqctl sync against pure-ftpd from Debian, which conflicts with vsftpd as a
# package: unpacked into a temporary folder instead of installed. Checks a first
# sync, the whole replacement of a file (upload under a temporary name, then
# RNFR/RNTO over the old one) and a second run with nothing to do. Needs root
# (a user of its own) and apt's package sources, so CI does not run it.
#   scripts/check-sync-pure-ftpd.sh BUILD_DIR
set -eu
tvqctl=$(cd "${1:?usage: check-sync-pure-ftpd.sh BUILD_DIR}" && pwd)/bin/tvqctl
work=$(mktemp -d /tmp/tvq-pure-ftpd-XXXXXX)
chmod 755 "$work"
user=tvqpure$$
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
(cd "$work" && apt-get download pure-ftpd >/dev/null 2>&1) || { echo "cannot fetch pure-ftpd"; exit 1; }
dpkg -x "$work"/pure-ftpd_*.deb "$work/root"

home=$work/home
mkdir -p "$home/sd_card"
useradd -M -s /bin/sh -d "$home" "$user"
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
echo "$user:$password" | chpasswd
printf '%s\n' "$password" > "$work/password"
chmod 600 "$work/password"
chown -R "$user" "$home"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$work/root/usr/sbin/pure-ftpd" -S "127.0.0.1,$port" -E -l unix -u 1 -H >/dev/null 2>&1 &
server=$!
sleep 1

local=$work/local
mkdir -p "$local/album"
head -c 3000000 /dev/urandom > "$local/video.mp4"
echo one > "$local/a.jpg"
echo two > "$local/album/b.jpg"
echo "the old picture" > "$home/sd_card/a.jpg"
sync_once() {
  "$tvqctl" --host 127.0.0.1 --port 1 --ftp-port "$port" --user "$user" \
    --ftp-password-file "$work/password" sync "$local"
}
sync_once
for name in a.jpg video.mp4 album/b.jpg; do
  cmp "$local/$name" "$home/sd_card/$name"
done
[ -z "$(find "$home/sd_card" -name '.tvq-*')" ] || { echo "temporary files left"; exit 1; }
[ "$(sync_once)" = "sync: nothing to do, 3 unchanged" ] || { echo "second run not empty"; exit 1; }
echo "pure-ftpd: sync, whole replacement and a second run: ok"
