#!/usr/bin/env bash
# Times each program on the machine's own disk with nothing of its files in
# the page cache: every run starts after `echo 3 > /proc/sys/vm/drop_caches`,
# and whatever a run writes is synced to the disk within its time. Each row
# is set against a plain `cat FILE > /dev/null` and a `cp` of the same file,
# timed the same way; beside them the disk's own read and write speed (dd,
# O_DIRECT), and reads of 64 KiB, 1 MiB, 64 KiB after
# posix_fadvise(SEQUENTIAL) and 64 KiB with readahead() (bench/read_probe.cpp).
# Medians of alternate runs, in seconds. It asserts nothing.
#   bench/cold_disk.sh BIN-DIR [ROUNDS]    (as root)
#   COLD_MIB=N    the size of the input (default 1024, the least it takes)
# The files live in $TMPDIR when that is on a disk, else under build/; they
# take about 4.3 times the input and are removed at the end. Without the
# right to drop the page cache, or without the room, it says why and does
# nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:?usage: bench/cold_disk.sh BIN-DIR [ROUNDS]}" && pwd)
rounds=${2:-3}
mib=${COLD_MIB:-1024}
((mib >= 1024)) || echo "(COLD_MIB=$mib: below 1 GiB the disk's read-ahead and cache hide more)" >&2

on_disk() {  # on_disk DIR: DIR exists on a file system that is not in memory
  [[ -n $1 && -d $1 ]] || return 1
  case $(stat -f -c %T "$1") in tmpfs | ramfs | overlayfs | squashfs) return 1 ;; esac
}
if on_disk "${TMPDIR:-}"; then
  parent=$TMPDIR
else
  mkdir -p build
  parent=$PWD/build
  if ! on_disk "$parent"; then
    echo "cold disk rows skipped: neither \$TMPDIR nor build/ is on a disk ($(stat -f -c %T "$parent"))"
    exit 0
  fi
fi
if ! { sync && echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
  echo "cold disk rows skipped: the page cache cannot be dropped here (/proc/sys/vm/drop_caches needs root)"
  exit 0
fi
need_kib=$((mib * 1024 * 43 / 10))
avail_kib=$(df --output=avail -k "$parent" | tail -1)
if ((avail_kib < need_kib)); then
  echo "cold disk rows skipped: $((need_kib / 1024)) MiB wanted under $parent, $((avail_kib / 1024)) MiB free"
  exit 0
fi

dir=$(mktemp -d "$parent/eoltools-cold-XXXXXX")
trap 'rm -rf "$dir"' EXIT
g++ -O2 -std=c++20 -o "$dir/read_probe" bench/read_probe.cpp

# CR NL text (lines of base64), its listing and a copy of it.
set +o pipefail
openssl enc -aes-128-ctr -pass pass:eoltools-cold -nosalt -pbkdf2 </dev/zero 2>/dev/null |
  head -c $((mib * 3 * 1024 * 1024 / 4)) | base64 -w 76 | sed 's/$/\r/' |
  head -c $((mib * 1024 * 1024)) >"$dir/text"
set -o pipefail
"$bin/escshow" -o "$dir/text.lst" "$dir/text"
cp "$dir/text" "$dir/text.copy"
sync

# cold PREPARE CMD [OUT]: microseconds of CMD after PREPARE with the page
# cache dropped, OUT (when given) synced to the disk within the time.
cold() {
  eval "$1"
  sync
  echo 3 > /proc/sys/vm/drop_caches
  local t0 t1
  t0=$(date +%s%N)
  eval "$2" >/dev/null 2>&1 || true
  [[ -z ${3:-} ]] || sync "$3"
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] / 1e6 }'; }

dd_read=$(sync; echo 3 > /proc/sys/vm/drop_caches
  dd if="$dir/text" of=/dev/null bs=4M iflag=direct 2>&1 | awk '/copied/ { print $(NF-1), $NF }')
dd_write=$(dd if=/dev/zero of="$dir/dd" bs=4M count=$((mib / 4)) oflag=direct conv=fsync 2>&1 |
  awk '/copied/ { print $(NF-1), $NF }')
rm -f "$dir/dd"
echo "cold disk, $(stat -f -c %T "$dir") under $parent, $mib MiB of CR NL text, $rounds rounds, page cache dropped before each run"
echo "the disk itself (dd, 4 MiB blocks, O_DIRECT): read $dd_read, write $dd_write"

# row NAME PREPARE OURS OURS-OUT CAT CP: ours, the cat and the cp (to
# $dir/out), alternately; o/c is ours over the cat, o/p ours over the cp.
printf '%-34s %7s %7s %7s %7s %7s %8s\n' job ours cat cp o/c o/p "MiB/s"
row() {
  local -a to=() tc=() tp=()
  local r
  for ((r = 0; r < rounds; r++)); do
    to+=("$(cold "$2" "$3" "$4")")
    tc+=("$(cold "$2" "$5")")
    tp+=("$(cold "$2; rm -f $dir/out" "cp $6 $dir/out" "$dir/out")")
  done
  rm -f "$dir/out"
  local o c p
  o=$(printf '%s\n' "${to[@]}" | median)
  c=$(printf '%s\n' "${tc[@]}" | median)
  p=$(printf '%s\n' "${tp[@]}" | median)
  awk -v n="$1" -v o="$o" -v c="$c" -v p="$p" -v m="$mib" \
    'BEGIN { printf "%-34s %7.3f %7.3f %7.3f %7.2f %7.2f %8.0f\n", n, o, c, p, o / c, o / p, m / o }'
}
row "eolmend -rm, $mib MiB" "cp $dir/text $dir/t" "$bin/eolmend -rm $dir/t" "$dir/t" \
  "cat $dir/t" "$dir/t"
row "escshow -o, $mib MiB text" ":" "$bin/escshow -o $dir/out $dir/text" "$dir/out" \
  "cat $dir/text" "$dir/text"
row "escundo -o, its listing" ":" "$bin/escundo $dir/text.lst -o $dir/out" "$dir/out" \
  "cat $dir/text.lst" "$dir/text.lst"
row "escshow < $mib MiB text, to -o" ":" "$bin/escshow -o $dir/out < $dir/text" "$dir/out" \
  "cat $dir/text" "$dir/text"
row "duocheck, two equal $mib MiB" ":" "$bin/duocheck $dir/text $dir/text.copy" "" \
  "cat $dir/text $dir/text.copy" "$dir/text"
rm -f "$dir/t"

# The reads alone: does anything beat the programs' 64 KiB reads here?
echo
printf '%-34s %7s %7s\n' "read of $mib MiB, cold" seconds "/64KiB"
declare -A probe
for ((r = 0; r < rounds; r++)); do
  for how in "65536 plain" "1048576 plain" "65536 sequential" "65536 readahead"; do
    probe[$how]+="$(cold ":" "$dir/read_probe $dir/text $how") "
  done
done
base=$(tr ' ' '\n' <<<"${probe["65536 plain"]}" | grep . | median)
for how in "65536 plain" "1048576 plain" "65536 sequential" "65536 readahead"; do
  s=$(tr ' ' '\n' <<<"${probe[$how]}" | grep . | median)
  awk -v n="$how" -v s="$s" -v b="$base" 'BEGIN { printf "%-34s %7.3f %7.2f\n", n, s, s / b }'
done
# The device's own read-ahead, from its queue or, for a partition, its disk's.
device=/sys/dev/block/$(stat -c '%Hd:%Ld' "$dir")
for ahead in "$device/queue/read_ahead_kb" "$device/../queue/read_ahead_kb"; do
  if [[ -r $ahead ]]; then
    echo "read-ahead of the device: $(cat "$ahead") KiB"
    break
  fi
done
