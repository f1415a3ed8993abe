#!/bin/sh
# Clear speed: `vandrel clear --all` of every erased file the scan lists, on a FAT16 volume and
# on an HPFS volume, timed as whole processes on a fresh copy of each image. The clear scans
# first, so the scan alone is timed too and the clear's own time is the difference.
#   bench/clear_speed.sh [BUILD_DIR]
# FAT: 128 MiB, 10,000 files of 4,000 bytes in 100 directories, erased as on the FAT benchmark
# volume (whole directories and every tenth file of the others). HPFS: 256 MiB, 90% of it
# written with files of 256 KiB (513 sectors with the FNODE), every second one erased, so that
# none of them is overwritten (bench/hpfs_make_image). Each figure is the best of three runs.
# Beside it, the same sectors written plainly file by file, one write per run (plain_clear.py).
set -eu
BUILD=${1:-build}
VANDREL="$BUILD/vandrel"
MAKE="$BUILD/bench/hpfs_make_image"
for tool in "$VANDREL" "$MAKE"; do
    [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
. "$(dirname "$0")/fat_bench_volume.sh"
bench_start clear-bench mkfs.fat mcopy mdel mdeltree
TOPS=10 SUBS=10 FILES=100

# Clears every erased file of a copy of the image three times; prints the best times of the
# scan, of scan and clear, and of scan and the clear of one file (what a clear costs whatever
# its files: the check that no one else uses the source, the lock), and the rows the last run
# marked Clear. Then the same sectors written plainly, file by file (bench/plain_clear.py), and
# the clear's own part per file against it: (clear of all - clear of one) / plain writes.
clear_all() {  # image, label
    scans="" clears="" ones="" plains=""
    "$VANDREL" scan "$1" --format json > "$WORK/listing.json"
    for i in 1 2 3; do
        cp "$1" "$WORK/copy.img"
        scans="$scans $(seconds "$VANDREL" scan "$WORK/copy.img" --format tsv)"
        clears="$clears $(seconds "$VANDREL" clear "$WORK/copy.img" --all --yes)"
        cp "$1" "$WORK/copy.img"
        ones="$ones $(seconds "$VANDREL" clear "$WORK/copy.img" 1 --yes)"
        cp "$1" "$WORK/plain.img"
        plains="$plains $(python3 "$(dirname "$0")/plain_clear.py" "$WORK/plain.img" "$WORK/listing.json")"
    done
    cp "$1" "$WORK/copy.img"
    cleared=$("$VANDREL" clear "$WORK/copy.img" --all --yes 2>/dev/null | grep -c ': Clear$' || true)
    cp "$1" "$WORK/plain.img"
    python3 "$(dirname "$0")/plain_clear.py" "$WORK/plain.img" "$WORK/listing.json" >/dev/null
    same=$(cmp -s "$WORK/copy.img" "$WORK/plain.img" && echo "the same bytes" || echo "other bytes (or stamps of another minute)")
    scan=$(best $scans) total=$(best $clears) one=$(best $ones) plain=$(best $plains)
    own=$(echo "$total $scan" | awk '{ c = $1 - $2; printf "%.3f", c < 0 ? 0 : c }')
    fixed=$(echo "$one $scan" | awk '{ c = $1 - $2; printf "%.3f", c < 0 ? 0 : c }')
    part=$(echo "$total $one" | awk '{ c = $1 - $2; printf "%.3f", c < 0 ? 0 : c }')
    each=$(echo "$own $cleared" | awk '{ if ($2 > 0) printf "%.2f", 1000 * $1 / $2; else print "-" }')
    echo "$2: $cleared files; scan $scan s, scan and clear $total s: clearing $own s, $each ms a file"
    echo "$2: clear of one file $one s (the clear's fixed part $fixed s); the files' part $part s"
    echo "$2: plain writes file by file $plain s ($same): files' part / plain $(ratio "$part" "$plain")"
}

echo "== FAT16, 128 MiB"
make_tree
make_volume "$WORK/fat.img" 128
clear_all "$WORK/fat.img" "FAT"

echo "== HPFS, 256 MiB"
"$MAKE" "$WORK/hpfs.img" 256 45 2
clear_all "$WORK/hpfs.img" "HPFS"
