#!/usr/bin/env bash
# Times mkplaytable against the find/grep/sort pipeline that writes the same
# table, run as a user runs it (`sh pipeline.sh`, a process of its own), and
# against a floor program (one read of the folder, nothing else), on a card of
# ENTRIES entries held once on ext4 and once on tmpfs. Runs in a private mount
# namespace so that /mnt/sdcard and /tmp are temporary folders.
#   run.sh NATIVE_BINARY [ARM_BINARY]
# Environment: ENTRIES (100000), REPETITIONS (7), FLOOR (path of the floor
# program; without it the floor is not timed), FILESYSTEMS ("tmpfs ext4": the
# ext4 card is a folder beside this script's work folder, which must lie on
# ext4). Needs root.
set -euo pipefail

entries=${ENTRIES:-100000}
repetitions=${REPETITIONS:-7}
filesystems=${FILESYSTEMS:-tmpfs ext4}
native=$(realpath "$1")
arm=${2:+$(realpath "$2")}
floor=${FLOOR:+$(realpath "$FLOOR")}

if [ "${MKPLAYTABLE_BENCH_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh needs root: it mounts temporary folders over /mnt/sdcard and /tmp" >&2
    exit 1
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/mkplaytable-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/tmp"
  chmod 1777 "$work/tmp"
  # A card like a real one: mostly media, some other files, a few folders and
  # "._" companions, names in no particular order.
  awk -v n="$entries" 'BEGIN {
    srand(7)
    split(".jpg .JPG .jpeg .mp4 .MP4 .avi .png .txt .mov .jpg.part", tags, " ")
    for (i = 0; i < n; i++) {
      name = sprintf("%s%06d%s", (rand() < 0.5 ? "IMG_" : "clip-"), int(rand() * 1e6), i)
      if (i % 50 == 0) printf "d%s.jpg\n", name
      else if (i % 40 == 0) printf "._%s.jpg\n", name
      else printf "%s%s\n", name, tags[1 + int(rand() * 10)]
    }
  }' >"$work/names"
  # What a user would write for the same table, as a script of its own.
  cat >"$work/pipeline.sh" <<'PIPELINE'
export LC_ALL=C
cd /mnt/sdcard
rm -rf ._*
{
  find -L . -mindepth 1 -maxdepth 1 -type f -printf '%f\n' | grep -i -e '\.jpg' -e '\.jpeg' | sort
  find -L . -mindepth 1 -maxdepth 1 -type f -printf '%f\n' | grep -i -e '\.mp4' -e '\.avi' | sort
} >/tmp/playtable
sync
PIPELINE
  export MKPLAYTABLE_BENCH_INSIDE=1 MKPLAYTABLE_BENCH_WORK=$work
  unshare --mount --propagation private "$0" "$@"
  exit
fi

# The work folder may itself lie under /tmp, so it is kept reachable first.
mount -t tmpfs tmpfs /mnt
mkdir /mnt/sdcard /mnt/bench
mount --bind "$MKPLAYTABLE_BENCH_WORK" /mnt/bench
work=/mnt/bench
mount --bind "$work/tmp" /tmp

make_card() {
  # The folder exists: on tmpfs it is a mount point.
  (
    cd "$1"
    grep '^d' "$work/names" | tr '\n' '\0' | xargs -0 mkdir
    grep -v '^d' "$work/names" | tr '\n' '\0' | xargs -0 touch
  )
}

restore_stray_entries() {
  grep '^\._' "$work/names" | tr '\n' '\0' | (cd /mnt/sdcard && xargs -0 touch)
}

# "WALL CPU" milliseconds of one run of "$@" (CPU: user and system time of
# the run and its children, which the machine's other load disturbs less).
# The card's "._" entries are put back first so that every run has the same
# removal to do (the floor removes nothing and skips them).
time_ms() {
  restore_stray_entries
  sync
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" >/dev/null; } 2>"$work/time"
  awk '{ printf "%.0f %.0f\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

run_tool() { "$1"; }
run_pipeline() { sh "$work/pipeline.sh"; }
run_emulated() { qemu-arm-static -cpu arm926 "$1"; }

# column N of "WALL CPU" pairs
column() { printf '%s\n' "${@:2}" | awk -v c="$1" '{ print $c }'; }
report() {
  local name=$1
  shift
  echo "$name wall ms: $(column 1 "$@" | tr '\n' ' ')"
  echo "$name cpu ms:  $(column 2 "$@" | tr '\n' ' ')"
  echo "$name median: wall $(column 1 "$@" | median) ms, cpu $(column 2 "$@" | median) ms"
}
ratio() { awk -v p="$1" -v t="$2" 'BEGIN { printf "%.2f", p / t }'; }
ratios() {
  echo "ratio $1 / $2: wall $(ratio "$(column 1 "${@:3:$repetitions}" | median)" \
    "$(column 1 "${@:$((3 + repetitions))}" | median)"), cpu $(ratio \
    "$(column 2 "${@:3:$repetitions}" | median)" "$(column 2 "${@:$((3 + repetitions))}" | median)")"
}

# Every contender must write the tool's table before anything is timed.
check_same_table() {
  local name=$1
  shift
  restore_stray_entries
  "$@"
  if ! cmp -s /tmp/playtable "$work/tool.table"; then
    echo "$name and mkplaytable disagree" >&2
    exit 1
  fi
}

bench_on() {
  local filesystem=$1 card=$work/card-$1
  case $filesystem in
    tmpfs) mkdir "$card" && mount -t tmpfs tmpfs "$card" ;;
    ext4) mkdir "$card" ;;
    *)
      echo "unknown file system $filesystem" >&2
      exit 1
      ;;
  esac
  make_card "$card"
  mount --bind "$card" /mnt/sdcard
  cd /mnt/sdcard
  echo "== card on $(stat -f -c %T /mnt/sdcard) ($filesystem), load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

  restore_stray_entries
  "$native"
  cp /tmp/playtable "$work/tool.table"
  check_same_table pipeline run_pipeline
  if [ -n "$floor" ]; then check_same_table floor "$floor"; fi
  if [ -n "$arm" ]; then check_same_table "mkplaytable (ARM)" run_emulated "$arm"; fi

  local tool_times=() pipeline_times=() floor_times=() arm_times=()
  for ((i = 0; i < repetitions; i++)); do
    tool_times+=("$(time_ms run_tool "$native")")
    pipeline_times+=("$(time_ms run_pipeline)")
    if [ -n "$floor" ]; then floor_times+=("$(time_ms "$floor")"); fi
    if [ -n "$arm" ]; then arm_times+=("$(time_ms run_emulated "$arm")"); fi
  done

  echo "card: $entries entries, table: $(wc -l </tmp/playtable) lines, $(stat -c %s /tmp/playtable) bytes"
  echo "repetitions: $repetitions; each run removes $(grep -c '^\._' "$work/names") \"._\" entries and calls sync"
  report "mkplaytable (native)" "${tool_times[@]}"
  report "pipeline" "${pipeline_times[@]}"
  ratios pipeline mkplaytable "${pipeline_times[@]}" "${tool_times[@]}"
  if [ -n "$floor" ]; then
    report "floor" "${floor_times[@]}"
    ratios mkplaytable floor "${tool_times[@]}" "${floor_times[@]}"
  fi
  if [ -n "$arm" ]; then report "mkplaytable (ARM, qemu-arm-static -cpu arm926)" "${arm_times[@]}"; fi
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  cd /
  umount /mnt/sdcard
}

for filesystem in $filesystems; do bench_on "$filesystem"; done

if [ -n "$arm" ]; then
  strip=$(command -v arm-linux-gnueabi-strip || echo strip)
  "$strip" -o "$work/mkplaytable.stripped" "$arm"
  echo "static ARM binary: $(stat -c %s "$arm") bytes, stripped $(stat -c %s "$work/mkplaytable.stripped") bytes"
fi
