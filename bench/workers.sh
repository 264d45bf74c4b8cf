#!/usr/bin/env bash
# eolmend on many files at once, on a budget of four processors (taskset):
# the default run (its workers) against the same program one file at a time
# (EOLMEND_WORKERS=1), against dos2unix, and against the floor (bench/floor
# rewrite-on: the copy and rename of each file on four threads, in no
# order), on files that change and on files already right. Medians of
# alternate runs, wall and CPU seconds. BIN-DIR holds the floor too.
#   bench/workers.sh BIN-DIR SCRATCH [FILES] [ROUNDS]
# FILES small files of 4 KiB (default 10000) and FILES/10 of 1 MiB, in
# SCRATCH (a tmpfs, say), named f000000.txt on (names that share no
# temporary name). bench/run calls it; it asserts nothing.
set -euo pipefail
bin=$(cd "$1" && pwd) scratch=$2 files=${3:-10000} rounds=${4:-5}
cpus=${BENCH_CPUS:-0-3}
big_files=$((files / 10))

command -v dos2unix >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y dos2unix >/dev/null
}

work=$(mktemp -d "$scratch/workers-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Seeded text: lines of 76 characters and CR NL.
seeded() {
  openssl enc -aes-128-ctr -pass "pass:eoltools$2" -nosalt -pbkdf2 </dev/zero 2>/dev/null | head -c "$1"
}
set +o pipefail
mkdir "$work/small" "$work/big"
seeded $((files * 3072)) 11 | base64 -w 76 | sed 's/$/\r/' | head -c $((files * 4096)) |
  split -b 4096 -a 6 -d --additional-suffix=.txt - "$work/small/f"
seeded $((big_files * 786432)) 12 | base64 -w 76 | sed 's/$/\r/' | head -c $((big_files * 1048576)) |
  split -b 1048576 -a 6 -d --additional-suffix=.txt - "$work/big/f"
set -o pipefail
for set in small big; do
  mkdir "$work/$set-right"
  for f in "$work/$set"/*; do tr -d '\r' <"$f" >"$work/$set-right/${f##*/}"; done
done

# One timed run of CMD: "wall cpu" in seconds (the CPU time of CMD and its
# children, user and system).
timed() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -o "$work/time" -f '%U %S' bash -c "$1" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  awk -v wall=$(((t1 - t0) / 1000)) '{ printf "%.3f %.3f\n", wall / 1e6, $1 + $2 }' "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }

printf '%-40s %19s %19s %19s %19s %6s %6s %6s  %s\n' job "workers wall/cpu" "one-at-a-time" \
  dos2unix "floor, 4 threads" "1/w" "d/w" "w/f" "target: 1/w >= 3, d/w >= 5"
row() {  # row NAME SET: the four, alternately, each on a fresh copy of SET
  local name=$1 set=$2 r what
  local -a w=() wc=() o=() oc=() d=() dc=() f=() fc=()
  for ((r = 0; r < rounds; r++)); do
    for what in workers one dos2unix floor; do
      rm -rf "$work/t" && cp -r "$work/$set" "$work/t"
      case $what in
        workers) read -r a b < <(timed "cd $work/t && taskset -c $cpus $bin/eolmend -rm ./*.txt") ;
                 w+=("$a"); wc+=("$b") ;;
        one) read -r a b < <(timed "cd $work/t && EOLMEND_WORKERS=1 taskset -c $cpus $bin/eolmend -rm ./*.txt") ;
             o+=("$a"); oc+=("$b") ;;
        dos2unix) read -r a b < <(timed "cd $work/t && taskset -c $cpus dos2unix -q ./*.txt") ;
                  d+=("$a"); dc+=("$b") ;;
        floor) read -r a b < <(timed "cd $work/t && taskset -c $cpus $bin/floor rewrite-on 4 ./*.txt") ;
               f+=("$a"); fc+=("$b") ;;
      esac
    done
  done
  local mw mwc mo moc md mdc mf mfc
  mw=$(printf '%s\n' "${w[@]}" | median); mwc=$(printf '%s\n' "${wc[@]}" | median)
  mo=$(printf '%s\n' "${o[@]}" | median); moc=$(printf '%s\n' "${oc[@]}" | median)
  md=$(printf '%s\n' "${d[@]}" | median); mdc=$(printf '%s\n' "${dc[@]}" | median)
  mf=$(printf '%s\n' "${f[@]}" | median); mfc=$(printf '%s\n' "${fc[@]}" | median)
  awk -v n="$name" -v w="$mw" -v wc="$mwc" -v o="$mo" -v oc="$moc" -v d="$md" -v dc="$mdc" \
    -v f="$mf" -v fc="$mfc" 'BEGIN {
    r1 = w > 0 ? o / w : 0; r2 = w > 0 ? d / w : 0; r3 = f > 0 ? w / f : 0
    printf "%-40s %9s/%-9s %9s/%-9s %9s/%-9s %9s/%-9s %6.2f %6.2f %6.2f  %s\n", n, w, wc, o, oc,
      d, dc, f, fc, r1, r2, r3, (r1 >= 3 && r2 >= 5) ? "yes" : "NO"
  }'
}
row "eolmend -rm $files files of 4 KiB, CR NL" small
row "eolmend -rm $files files of 4 KiB, already NL" small-right
row "eolmend -rm $big_files files of 1 MiB, CR NL" big
row "eolmend -rm $big_files files of 1 MiB, already NL" big-right
