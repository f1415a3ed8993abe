#!/bin/sh
# Batch recovery of one large directory at two sizes: does the time per file stay the same?
#   bench/batch_dir_bench.sh [BUILD_DIR] [SMALL] [LARGE]
# Builds two FAT16 volumes, each with one directory of SMALL or LARGE files of 100 bytes (4,000
# and 16,000 by default; mtools fills a directory with at most 32,751 files), erases them all
# and times "vandrel recover IMAGE --all --to-dir DIR" into a directory on a RAM file system
# (/dev/shm, where the targets cost little) and into one under TMPDIR (the machine's disk,
# where each target is synced as it is written). Each time is the best of three runs; every
# run writes into a new directory, and all are removed only at the end, because some file
# systems allocate new files more slowly right after many were deleted.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
small=${2:-4000}
large=${3:-16000}
for tool in mkfs.fat mcopy mdel split; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/batch-dir-bench-XXXXXX")
RAM=""
[ -d /dev/shm ] && [ -w /dev/shm ] && RAM=$(mktemp -d /dev/shm/batch-dir-bench-XXXXXX)
trap 'rm -rf "$WORK" ${RAM:+"$RAM"}' EXIT
export MTOOLS_SKIP_CHECK=1
. "$here/bench/fat_bench_volume.sh"

make_dir_volume() {  # image, number of files
    mkdir -p "$WORK/tree$2/D"
    (cd "$WORK/tree$2/D" && head -c $(($2 * 100)) /dev/urandom | split -a 5 -d -b 100 - F)
    mkfs.fat -F 16 -C "$1" $((128 * 1024)) >/dev/null
    mcopy -s -i "$1" "$WORK/tree$2/D" ::
    rm -rf "$WORK/tree$2"
    mdel -i "$1" "::D/F*"
}

# Best of three runs into new directories below $2; prints seconds and checks the count.
time_batch() {  # image, base directory, number of files
    times=""
    for run in 1 2 3; do
        out="$2/out$3-$run"
        mkdir -p "$out"
        times="$times $(seconds "$build/vandrel" recover "$1" --all --to-dir "$out")"
        got=$(find "$out" -type f | wc -l)
        [ "$got" -eq "$3" ] || { echo "recovered $got of $3 files" >&2; exit 1; }
    done
    best $times
}

per_file_us() { echo "$1 $2" | awk '{printf "%.0f", $1 * 1e6 / $2}'; }

for n in "$small" "$large"; do
    make_dir_volume "$WORK/dir$n.img" "$n"
    cat "$WORK/dir$n.img" >/dev/null
done
for place in ram disk; do
    if [ "$place" = ram ]; then base=$RAM; else base=$WORK; fi
    [ -n "$base" ] || { echo "$place: no RAM file system, skipped"; continue; }
    ts=$(time_batch "$WORK/dir$small.img" "$base" "$small")
    tl=$(time_batch "$WORK/dir$large.img" "$base" "$large")
    echo "$place: $small files $ts s ($(per_file_us "$ts" "$small") us each)," \
        "$large files $tl s ($(per_file_us "$tl" "$large") us each)," \
        "time ratio $(ratio "$tl" "$ts") for $(ratio "$large" "$small") times the files"
done
