#!/usr/bin/env bash
# Times the programs with and without their writer thread, side by side, and
# the floor of each job: medians of alternate runs, wall and CPU seconds.
#   bench/pipeline.sh [ROUNDS]
# Builds the tests' direct (never a thread) and threaded (always one)
# variants and the floor in build/pipeline; the data lives in /dev/shm and
# in that build folder (the working disk). It asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-9}
build=$PWD/build/pipeline
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DEOLTOOLS_TESTS=ON -DEOLTOOLS_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-6}" --target eolmend escshow escundo \
  eolmend_direct escshow_direct escundo_direct >/dev/null
g++ -O2 -std=c++20 -o "$build/floor" bench/floor.cpp
bin=$build/bin tbin=$build/tests/bin floor=$build/floor
mem=$(mktemp -d /dev/shm/eoltools-pipeline-XXXXXX)
disk=$(mktemp -d "$build/data-XXXXXX")
trap 'rm -rf "$mem" "$disk"' EXIT

seeded() { openssl enc -aes-128-ctr -pass "pass:eoltools$2" -nosalt -pbkdf2 </dev/zero 2>/dev/null | head -c "$1"; }
set +o pipefail
seeded $((64 << 20)) 1 >"$mem/random"
seeded $((192 << 20)) 2 | base64 -w 76 | sed 's/$/\r/' | head -c $((256 << 20)) >"$mem/crlf"
set -o pipefail
tr -d '\r' <"$mem/crlf" >"$mem/lf"
"$tbin/escshow_direct" -o "$mem/random.lst" "$mem/random"
lst_size=$(stat -c %s "$mem/random.lst")
random_size=$(stat -c %s "$mem/random")
cp "$mem/crlf" "$disk/crlf"
cp "$mem/lf" "$disk/lf"

python3 - "$rounds" <<PY
import resource, statistics, subprocess, sys
rounds = int(sys.argv[1])
def timed(prepare, command):
    if prepare:
        subprocess.run(prepare, shell=True, check=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    import time
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
def row(name, prepare, direct, threaded, floor):
    runs = {"direct": [], "threaded": [], "floor": []}
    for _ in range(rounds):
        for key, command in (("direct", direct), ("threaded", threaded), ("floor", floor)):
            runs[key].append(timed(prepare, command))
    med = {k: (statistics.median(w for w, _ in v), statistics.median(c for _, c in v)) for k, v in runs.items()}
    d, t, f = med["direct"], med["threaded"], med["floor"]
    print(f"| {name} | {d[0]:.3f} / {d[1]:.3f} | {t[0]:.3f} / {t[1]:.3f} | {f[0]:.3f} / {f[1]:.3f} | {t[0] / f[0]:.2f} |")
mem, disk, bin, tbin, floor = "$mem", "$disk", "$bin", "$tbin", "$floor"
print("| job | without thread: wall / CPU s | with thread | floor | with thread / floor |")
print("|---|---|---|---|---|")
row("escshow -o, 64 MiB random", "", f"{tbin}/escshow_direct -o {mem}/out {mem}/random",
    f"{bin}/escshow -o {mem}/out {mem}/random",
    f"{floor} stream {mem}/random $lst_size {mem}/out")
row("escundo -o, its listing", "", f"{tbin}/escundo_direct {mem}/random.lst -o {mem}/out",
    f"{bin}/escundo {mem}/random.lst -o {mem}/out",
    f"{floor} stream {mem}/random.lst $random_size {mem}/out")
for where, folder in (("tmpfs", mem), ("ext4", disk)):
    row(f"eolmend -rm, 256 MiB, {where}", f"cp {folder}/crlf {folder}/t", f"{tbin}/eolmend_direct -rm {folder}/t",
        f"{bin}/eolmend -rm {folder}/t", f"{floor} rewrite {folder}/t")
    row(f"eolmend -add, 256 MiB, {where}", f"cp {folder}/lf {folder}/t", f"{tbin}/eolmend_direct -add {folder}/t",
        f"{bin}/eolmend -add {folder}/t", f"{floor} rewrite {folder}/t")
PY
