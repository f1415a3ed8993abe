#!/bin/sh
# The thorough scan against The Sleuth Kit's `fls -r -d` on a FAT32 volume of 2 GiB or more whose
# erased directories span many clusters that do not lie together: 40 directories of 250 files
# with long names (three entries each), copied in with one mcopy, so that each directory's later
# clusters lie behind the data of the files written before; then 20 of the directories erased
# with mdeltree and the files numbered ?0? (30 each) of the others with mdel.
#   bench/thorough_bench.sh [VANDREL] [SIZE_MIB]
# Shown: the erased files each lists, how many of the thorough scan's rows lie in an orphaned
# directory, and the times: medians of seven runs in which the commands take turns
# (bench/timed.py), warm cache; peak memory from /usr/bin/time -v.
set -eu
VANDREL=${1:-build/vandrel}
SIZE=${2:-2048}
[ -x "$VANDREL" ] || { echo "missing $VANDREL: build the project first" >&2; exit 1; }
[ "$SIZE" -ge 2048 ] || { echo "the volume must be 2048 MiB or more" >&2; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/fat_bench_volume.sh"
bench_start thorough-bench mkfs.fat mcopy mdel mdeltree fls /usr/bin/time python3
TOPS=4 SUBS=10 FILES=250

echo "== building the tree: $((TOPS * SUBS * FILES)) files in $((TOPS * SUBS)) directories"
t=0
while [ $t -lt $TOPS ]; do
    s=0
    while [ $s -lt $SUBS ]; do
        d="$WORK/tree/Top folder $t/Photos of year 20$((10 + s))"
        mkdir -p "$d"
        head -c $((FILES * 8000)) /dev/urandom | split -a 3 -d -b 8000 - "$d/Holiday picture "
        for f in "$d"/*; do mv "$f" "$f.jpeg"; done
        s=$((s + 1))
    done
    t=$((t + 1))
done
IMG="$WORK/fat32.img"
mkfs.fat -F 32 -C "$IMG" $((SIZE * 1024)) >/dev/null
mcopy -s -i "$IMG" "$WORK/tree/"* ::
t=0
while [ $t -lt $TOPS ]; do
    s=0
    while [ $s -lt $SUBS ]; do
        dir="::Top folder $t/Photos of year 20$((10 + s))"
        if [ $((s % 2)) -eq 0 ]; then mdeltree -i "$IMG" "$dir"; else mdel -i "$IMG" "$dir/Holiday picture ?0?.jpeg"; fi
        s=$((s + 1))
    done
    t=$((t + 1))
done
echo "== FAT32 volume of $SIZE MiB, $(du -k "$IMG" | cut -f1) KiB in use on the disk"
cat "$IMG" >/dev/null

set -- $(python3 "$HERE/timed.py" "$VANDREL" scan "$IMG" --format tsv --thorough ::: fls -r -d "$IMG" ::: \
    "$VANDREL" scan "$IMG" --format tsv)
thorough=$1 theirs=$3 ours=$5
"$VANDREL" scan "$IMG" --format tsv --thorough >"$WORK/rows"
listed=$(tail -n +2 "$WORK/rows" | wc -l)
orphans=$(tail -n +2 "$WORK/rows" | cut -f3 | grep -c '^\\?ORPHAN' || true)
named=$(tail -n +2 "$WORK/rows" | cut -f6 | grep -c . || true)
ordinary=$("$VANDREL" scan "$IMG" --format tsv | tail -n +2 | wc -l)
echo "files listed:               thorough $listed ($named with long names, $orphans in orphaned directories); ordinary $ordinary; fls $(fls -r -d "$IMG" | grep -c '^[-r]/r \*')"
echo "vandrel scan --thorough:    ${thorough} s, peak $(peak_kib "$VANDREL" scan "$IMG" --format tsv --thorough) KiB"
echo "vandrel scan:               ${ours} s"
echo "fls -r -d:                  ${theirs} s, peak $(peak_kib fls -r -d "$IMG") KiB"
echo "time ratio fls/thorough:    $(ratio "$theirs" "$thorough")   (goal: above 1)"
