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
V="" T="" U=""
for run in 1 2 3; do
    rm -rf "$WORK/v" "$WORK/t" "$WORK/u" && mkdir "$WORK/v" "$WORK/t" "$WORK/u"
    V="$V $(seconds "$build/vandrel" recover "$IMG" --all --to-dir "$WORK/v" --original-dirs --create-dirs)"
    T="$T $(seconds tsk_recover -e "$IMG" "$WORK/t")"
    U="$U $(seconds tsk_recover "$IMG" "$WORK/u")"
done
echo "vandrel recover --all: best $(best $V) s, $(find "$WORK/v" -type f | wc -l) files"
echo "tsk_recover -e:        best $(best $T) s, $(find "$WORK/t" -type f | wc -l) files"
echo "tsk_recover:           best $(best $U) s, $(find "$WORK/u" -type f | wc -l) files"
