#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated device on free loopback
# ports, and walks through every capability of tvqctl against it. Only what the
# demo runs is installed and built: the library, tvqctl and tvq-sim; the tests,
# benchmarks and the device tool have their own tree (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --demo
scripts/build.sh build-demo -DCMAKE_BUILD_TYPE=Release -DTVQ_BUILD_TESTS=OFF \
  -DTVQ_BUILD_BENCH=OFF -DTVQ_BUILD_DEVICE=OFF -DTVQ_BUILD_PYTHON=OFF -DTVQ_BUILD_TOOLS=ON

bin=$PWD/build-demo/bin

work=$(mktemp -d)
sim_pid=
stop_simulator() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_simulator EXIT

# The simulator prints one JSON line with its ports once it listens.
exec {sim_out}< <(exec "$bin/tvq-sim" --data-dir "$work/device")
sim_pid=$!
if ! read -r -t 20 -u "$sim_out" listening; then
  echo "tvq-sim did not start" >&2
  exit 1
fi
read -r command_port ftp_port < <(/usr/bin/python3 -c \
  'import json, sys; d = json.loads(sys.argv[1]); print(d["command_port"], d["ftp_port"])' \
  "$listening")
echo "Simulated device: commands on 127.0.0.1:$command_port, FTP on 127.0.0.1:$ftp_port"

# A failed step is reported at the end; the session goes on to show the rest.
failed=()
step() {
  echo
  echo "\$ tvqctl $*"
  "$bin/tvqctl" --host 127.0.0.1 --port "$command_port" --ftp-port "$ftp_port" "$@" ||
    failed+=("tvqctl $* (exit status $?)")
}

# Files to send: two media files and a firmware image.
head -c 300000 /dev/urandom >"$work/photo.jpg"
head -c 1000000 /dev/urandom >"$work/clip.mp4"
head -c 500000 /dev/urandom >"$work/firmware.bin"

step info
step brightness
step brightness 80
step brightness
step brightness save
step angle 90
step angle
step power off
step power
step power on
step wifi-name Demo
# Passwords come from the environment, a file or a prompt, never the command line.
TVQ_WIFI_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n') step wifi-password
step bind --code U7 --name Hall --domain example.org
step list
step upload "$work/photo.jpg" "$work/clip.mp4"
step mkdir album
step list
step playing clip.mp4
step delete photo.jpg
step --json list
# A folder kept in step with the device: the second run has nothing to do.
mkdir -p "$work/show/album"
head -c 200000 /dev/urandom >"$work/show/welcome.jpg"
head -c 400000 /dev/urandom >"$work/show/album/night sky.jpg"
step sync "$work/show" show
step sync "$work/show" show
step update "$work/firmware.bin"
step format --yes
step list
step restart
echo
if [ ${#failed[@]} -ne 0 ]; then
  echo "Demo done, but these steps failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "Demo done; the simulator stops now."
