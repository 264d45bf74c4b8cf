#!/usr/bin/env bash
# Runs the Windows build's tests (DIR/build) under Wine, in the build's own
# prefix DIR/wineprefix: makes the prefix if there is none, shows which
# instruction sets Highway's dispatch may pick here, keeps one Wine server
# running for all of ctest's tests, and ends that server (of this prefix
# alone) however ctest ends.
# Usage: check.sh DIR [CTEST_FLAG...]
set -euo pipefail
dir=$(realpath -m "$1")
shift
runner=$dir/wine.sh
export WINEPREFIX=$dir/wineprefix
list_targets=$dir/highway/hwy_list_targets.exe
[[ -x $runner && -f $list_targets ]] || { echo "check.sh: run make windows first" >&2; exit 2; }

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.2f", b - a }'; }

# A server of this prefix left by a run that was killed would never end.
wineserver -k 2>/dev/null || true

# The first start makes the prefix (the runner does it once, under a lock).
fresh=$([[ -f $WINEPREFIX/.ready ]] || echo 1)
start=$(seconds)
targets=$("$runner" "$list_targets" </dev/null 2>&1)
echo "Wine's first start: $(elapsed "$start") s${fresh:+ (the prefix made)}"
compiled=$(sed -n 's/^Compiled HWY_TARGETS: *//p' <<<"$targets")
echo "Highway's targets: $compiled; this CPU: $(sed -n 's/^Current CPU supports: *//p' <<<"$targets")"
for target in AVX3 AVX2 SSE4 SSSE3; do
  [[ " $compiled " == *" $target "* ]] ||
    { echo "check.sh: Highway was built without its $target target" >&2; exit 1; }
done

# One server for every test: wait for the one of the start above to end,
# then start one that stays until it is told to stop.
wineserver -w
# Debian's Wine keeps the server's socket in a folder of its own under
# TMPDIR, named in the prefix; it goes once the server has ended (the next
# server makes it again), so that nothing of the run stays outside the build.
stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  local socket_dir
  socket_dir=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
  [[ $socket_dir =~ ^wine-[A-Za-z0-9]{6}$ ]] && rm -rf "${TMPDIR:-/tmp}/$socket_dir"
  return 0
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
wineserver -p

start=$(seconds)
for _ in 1 2 3 4 5 6 7 8 9 10; do "$runner" "$list_targets" </dev/null >/dev/null 2>&1; done
echo "Wine's start, server running: $(awk -v s="$(elapsed "$start")" 'BEGIN { printf "%.0f", s * 100 }') ms"

# The unit tests, built for Windows; then, when `make windows-check` has
# built it, the Linux black-box harness that starts the Windows programs of
# DIR/bin under the same server. Both run, whatever the first gives.
status=0
ctest --test-dir "$dir/build" "$@" || status=$?
# A black-box test that fails is run once more, and counts as failed only
# when it fails again: under load, Wine's start.exe now and then fails to
# start a program at all ("Application could not be started"), which is
# Wine's and says nothing of the program. The second failure's output is
# the one shown.
if [[ -f $dir/blackbox/CTestTestfile.cmake ]]; then
  ctest --test-dir "$dir/blackbox" --repeat until-pass:2 "$@" || status=$?
fi
exit $status
