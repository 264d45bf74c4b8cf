#!/usr/bin/env bash
# Times the four programs against the peers a user would pick instead, on
# generated files in a scratch folder: eolmend -rm against dos2unix, escshow
# against xxd, escundo against xxd -r, duocheck against cmp. Best of three
# wall-clock runs each. Peers that are not installed are left out.
#   bench/peers.sh [BIN-DIR] [MEBIBYTES]
set -euo pipefail
bin=${1:-build/release/bin}
mib=${2:-100}
work=$(mktemp -d "${TMPDIR:-/tmp}/eoltools-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Text with CR NL line ends, and random bytes.
head -c $((mib * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 76 | sed 's/$/\r/' > "$work/text"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/random"

best() {  # best of three wall-clock seconds of "$@"
  local times=() t
  for _ in 1 2 3; do
    t0=$(date +%s%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | head -1 | awk '{ printf "%.3f", $1 / 1000 }'
}
row() { printf '%-34s %8s s   %-22s %8s s\n' "$1" "$2" "$3" "$4"; }

fresh() { cp "$work/text" "$work/t"; }
echo "inputs: $(du -h "$work/text" | cut -f1) of text, $(du -h "$work/random" | cut -f1) of random bytes"
if command -v dos2unix >/dev/null; then
  row "eolmend -rm" "$(best sh -c "cp '$work/text' '$work/t' && '$bin/eolmend' -rm '$work/t'")" \
      "dos2unix" "$(best sh -c "cp '$work/text' '$work/t' && dos2unix -q '$work/t'")"
fi
fresh
for kind in text random; do
  row "escshow -o ($kind)" "$(best "$bin/escshow" -o "$work/$kind.lst" "$work/$kind")" \
      "xxd ($kind)" "$(best sh -c "xxd '$work/$kind' > '$work/$kind.xxd'")"
  row "escundo -o ($kind)" "$(best "$bin/escundo" "$work/$kind.lst" -o "$work/$kind.out")" \
      "xxd -r ($kind)" "$(best sh -c "xxd -r '$work/$kind.xxd' > '$work/$kind.back'")"
  cp "$work/$kind" "$work/$kind.copy"
  row "duocheck ($kind, equal)" "$(best "$bin/duocheck" "$work/$kind" "$work/$kind.copy")" \
      "cmp ($kind, equal)" "$(best cmp "$work/$kind" "$work/$kind.copy")"
done
