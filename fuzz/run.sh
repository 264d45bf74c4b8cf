#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for SECONDS
# (default 30), all at once, then prints the executions of each target.
# New inputs collect in $BUILD/fuzz/corpus, crashes in $BUILD/fuzz/crashes;
# the seed corpora under fuzz/corpus are only read.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${BUILD:-build}/fuzz
jobs=$(nproc 2>/dev/null || echo 2)
targets=(convert listing decode compare args_eolmend args_escshow args_escundo args_duocheck)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DEOLTOOLS_FUZZ=ON -DEOLTOOLS_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

mkdir -p "$build/logs" "$build/crashes"
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  flags=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$build/crashes/$target-")
  # The engine reads 16384-byte blocks: let inputs span a few of them.
  [[ $target == convert ]] && flags+=(-max_len=40000)
  [[ -f fuzz/dict/$target.dict ]] && flags+=(-dict="fuzz/dict/$target.dict")
  "$build/bin/fuzz_$target" "${flags[@]}" "$build/corpus/$target" "fuzz/corpus/$target" \
    >"$build/logs/$target.log" 2>&1 &
  pids+=("$!")
done

failed=0
printf '%-14s %12s  %s\n' target executions result
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  result=ok
  wait "${pids[$i]}" || { result="FAILED (see $build/logs/$target.log)"; failed=1; }
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$build/logs/$target.log")
  printf '%-14s %12s  %s\n' "$target" "${runs:-?}" "$result"
done
if ((failed)); then
  for log in "$build"/logs/*.log; do
    grep -q -e 'ERROR:' -e 'property broken' "$log" && { echo "--- $log"; tail -40 "$log"; }
  done
  ls "$build/crashes"
fi
exit "$failed"
