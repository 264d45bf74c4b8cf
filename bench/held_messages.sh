#!/usr/bin/env bash
# Peak memory of eolmend when one file prints without end: -noskip -V (and
# -dbg1) on a seeded 10 MB binary file, which reports a line for each
# binary byte, after a 1 MB text file, run one at a time
# (EOLMEND_WORKERS=1) and on 2 workers; and eight such files after the text
# file, one at a time and on 8 workers. A worker holds what a file
# prints only up to a fixed amount, so the rows with workers stay a fixed
# distance above the one-at-a-time row however much the file prints.
# Peak resident KiB (/usr/bin/time), the highest of ROUNDS runs.
#   bench/held_messages.sh BIN-DIR SCRATCH [ROUNDS]
# It asserts nothing.
set -euo pipefail
bin=$(cd "$1" && pwd) scratch=$2 rounds=${3:-3}

work=$(mktemp -d "$scratch/held-XXXXXX")
trap 'rm -rf "$work"' EXIT
set +o pipefail
openssl enc -aes-128-ctr -pass pass:eoltools21 -nosalt -pbkdf2 </dev/zero 2>/dev/null |
  head -c 10000000 >"$work/loud.bin"
openssl enc -aes-128-ctr -pass pass:eoltools22 -nosalt -pbkdf2 </dev/zero 2>/dev/null |
  base64 -w 76 | sed 's/$/\r/' | head -c 1000000 >"$work/first.txt"
set -o pipefail

# The peak resident KiB of one run with WORKERS on fresh copies of the text
# file and LOUD copies of the binary one, with OPTIONS.
peak() {
  local workers=$1 loud=$2 i
  shift 2
  rm -rf "$work/t" && mkdir "$work/t" && cp "$work/first.txt" "$work/t/a.txt"
  for ((i = 0; i < loud; i++)); do cp "$work/loud.bin" "$work/t/b$i.bin"; done
  (cd "$work/t" && EOLMEND_WORKERS=$workers /usr/bin/time -o "$work/time" -f %M \
    "$bin/eolmend" "$@" a.txt ./*.bin >/dev/null 2>&1)
  cat "$work/time"
}

printf '%-16s %-22s %10s %10s %10s\n' options files "1 worker" "workers" "difference"
for options in "-noskip -V" "-noskip -dbg1"; do
  for set in "1 2" "8 8"; do
    read -r loud workers <<<"$set"
    one=0 many=0
    for ((r = 0; r < rounds; r++)); do
      # shellcheck disable=SC2086
      kib=$(peak 1 "$loud" $options)
      ((kib > one)) && one=$kib
      # shellcheck disable=SC2086
      kib=$(peak "$workers" "$loud" $options)
      ((kib > many)) && many=$kib
    done
    printf '%-16s %-22s %10s %10s %10s\n' "$options" "text + $loud binary, $workers w" "$one" \
      "$many" $((many - one))
  done
done
echo "(peak resident KiB, the highest of $rounds runs; w: workers)"
