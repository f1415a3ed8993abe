#!/bin/sh
# The FAT32 scan and batch recovery against The Sleuth Kit, side by side in one run, on a
# sparse FAT32 volume of 2 GiB or more holding the tree of fat_bench_volume.sh (20,000 files in
# 200 directories, 3,800 of them erased).
#   bench/fat32_bench.sh [VANDREL] [SIZE_MIB]
# Scan: `vandrel scan IMG --format tsv` against `fls -r -d IMG`, best of three alternating runs
# from a warm cache, peak memory from /usr/bin/time -v.
# Recovery: `vandrel recover IMG --all --to-dir D` against `tsk_recover IMG D` and `sync -f D`
# (both durable when they end), a fresh directory per round, alternating, medians of five.
set -eu
VANDREL=${1:-build/vandrel}
SIZE=${2:-2048}
[ -x "$VANDREL" ] || { echo "missing $VANDREL: build the project first" >&2; exit 1; }
[ "$SIZE" -ge 2048 ] || { echo "the volume must be 2048 MiB or more" >&2; exit 1; }
. "$(dirname "$0")/fat_bench_volume.sh"
bench_start fat32-bench mkfs.fat mcopy mdel mdeltree fls tsk_recover /usr/bin/time

echo "== building the tree: $((TOPS * SUBS * FILES)) files in $((TOPS * SUBS)) directories"
make_tree
IMG="$WORK/fat32.img"
# mkfs.fat -C makes a sparse image: only what mcopy writes takes disk space.
mkfs.fat -F 32 -C "$IMG" $((SIZE * 1024)) >/dev/null
mcopy -s -i "$IMG" "$WORK/tree/"* ::
erase_some "$IMG"
echo "== FAT32 volume of $SIZE MiB, $(du -k "$IMG" | cut -f1) KiB in use on the disk"
cat "$IMG" >/dev/null

echo "== scan"
ours="" theirs=""
for i in 1 2 3; do
    ours="$ours $(seconds "$VANDREL" scan "$IMG" --format tsv)"
    theirs="$theirs $(seconds fls -r -d "$IMG")"
done
ours=$(best $ours) theirs=$(best $theirs)
report_scan "$VANDREL" "$IMG" "$ours" "$theirs" "at least 10" "above 1"

echo "== batch recovery"
batch_rounds "$VANDREL" "$IMG" "$WORK" 5 -
