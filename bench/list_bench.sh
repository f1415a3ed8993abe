#!/bin/sh
# Benchmarks of the list and the batch recovery.
#   bench/list_bench.sh [BUILD_DIR]
# 1. Fills and sorts the list model with 100,000 rows (by name, directory and size).
# 2. Recovers every erased file of the FAT benchmark volume (the one of fat_scan_bench.sh:
#    512 MiB FAT16, 20,000 files of 4,000 bytes, 3,800 erased) with "vandrel recover --all"
#    and, on the same volume in the same run, with The Sleuth Kit's "tsk_recover -e". Each
#    time is the best of three alternating runs.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
for tool in mkfs.fat mcopy mdel mdeltree tsk_recover; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/list-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "== list model"
"$build/bench/list_model_bench" 100000

echo "== batch recovery"
export MTOOLS_SKIP_CHECK=1
. "$here/bench/fat_bench_volume.sh"
make_tree
IMG="$WORK/fat16.img"
make_volume "$IMG" 512
cat "$IMG" >/dev/null
# "-e" extracts every file, live ones too; without it tsk_recover takes the erased ones only,
# the same files as vandrel.
# Both sides durable: vandrel flushes its targets before it reports completion, tsk_recover's
# output is flushed with sync -f. Every round writes into a fresh directory and nothing is
# deleted between rounds (ext4 without a journal creates files slowly for minutes after many
# were deleted); the tools run alternately; medians of five rounds.
V="" T=""
for run in 1 2 3 4 5; do
    mkdir "$WORK/v$run" "$WORK/t$run"
    V="$V $(seconds "$build/vandrel" recover "$IMG" --all --to-dir "$WORK/v$run" --original-dirs --create-dirs)"
    T="$T $(seconds sh -c "tsk_recover '$IMG' '$WORK/t$run' >/dev/null && sync -f '$WORK/t$run'")"
done
v=$(median $V) t=$(median $T)
echo "vandrel recover --all (durable):   median $v s, $(find "$WORK/v1" -type f | wc -l) files  (runs:$V)"
echo "tsk_recover + sync -f (durable):   median $t s, $(find "$WORK/t1" -type f | wc -l) files  (runs:$T)"
echo "ratio tsk_recover+sync / vandrel:  $(awk "BEGIN { printf \"%.2f\", $t / $v }")   (goal: at least 3)"
