#!/bin/sh
# Clear speed: `vandrel clear --all` of every erased file the scan lists, on a FAT16 volume and
# on an HPFS volume, timed as whole processes on a fresh copy of each image. The clear scans
# first, so the scan alone is timed too and the clear's own time is the difference.
#   bench/clear_speed.sh [BUILD_DIR]
# FAT: 64 MiB, 2,000 files of 4,000 bytes in 20 directories, erased as on the FAT benchmark
# volume (whole directories and every tenth file of the others). HPFS: 256 MiB, 90% of it
# written with files of 256 KiB (513 sectors with the FNODE), every second one erased, so that
# none of them is overwritten (bench/hpfs_make_image). Each figure is the best of three runs.
set -eu
BUILD=${1:-build}
VANDREL="$BUILD/vandrel"
MAKE="$BUILD/bench/hpfs_make_image"
for tool in "$VANDREL" "$MAKE"; do
    [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
. "$(dirname "$0")/fat_bench_volume.sh"
bench_start clear-bench mkfs.fat mcopy mdel mdeltree
TOPS=4 SUBS=5 FILES=100

# Clears every erased file of a copy of the image three times; prints the best times of the
# scan and of scan and clear, and the rows the last run marked Clear.
clear_all() {  # image, label
    scans="" clears=""
    for i in 1 2 3; do
        cp "$1" "$WORK/copy.img"
        scans="$scans $(seconds "$VANDREL" scan "$WORK/copy.img" --format tsv)"
        clears="$clears $(seconds "$VANDREL" clear "$WORK/copy.img" --all --yes)"
    done
    cp "$1" "$WORK/copy.img"
    cleared=$("$VANDREL" clear "$WORK/copy.img" --all --yes 2>/dev/null | grep -c ': Clear$' || true)
    scan=$(best $scans) total=$(best $clears)
    own=$(echo "$total $scan" | awk '{ c = $1 - $2; printf "%.3f", c < 0 ? 0 : c }')
    each=$(echo "$own $cleared" | awk '{ if ($2 > 0) printf "%.2f", 1000 * $1 / $2; else print "-" }')
    echo "$2: $cleared files; scan $scan s, scan and clear $total s: clearing $own s, $each ms a file"
}

echo "== FAT16, 64 MiB"
make_tree
make_volume "$WORK/fat.img" 64
clear_all "$WORK/fat.img" "FAT"

echo "== HPFS, 256 MiB"
"$MAKE" "$WORK/hpfs.img" 256 45 2
clear_all "$WORK/hpfs.img" "HPFS"
