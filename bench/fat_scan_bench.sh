#!/bin/sh
# The FAT scan against The Sleuth Kit's `fls -r -d` on the same FAT16 volume, in the same run:
# 512 MiB or more, 20,000 files or more in nested directories, a few thousand of them erased.
# The thorough scan (which also reads every free cluster once) is timed in the same runs.
# Then the same tree on a volume four times as large, to show that the scan's memory follows
# the records it keeps and not the volume's size.
#   bench/fat_scan_bench.sh [VANDREL] [SIZE_MIB]
# Each time is the best of three alternating runs, so that both read from the same cache.
set -eu
VANDREL=${1:-build/vandrel}
SIZE=${2:-512}
[ -x "$VANDREL" ] || { echo "missing $VANDREL: build the project first" >&2; exit 1; }
. "$(dirname "$0")/fat_bench_volume.sh"
bench_start fat-bench mkfs.fat mcopy mdel mdeltree fls /usr/bin/time

echo "== building the tree: $((TOPS * SUBS * FILES)) files in $((TOPS * SUBS)) directories"
make_tree
IMG="$WORK/fat16.img"
echo "== FAT16 volume of $SIZE MiB"
make_volume "$IMG" "$SIZE"
cat "$IMG" >/dev/null

ours="" theirs="" thorough=""
for i in 1 2 3; do
    ours="$ours $(seconds "$VANDREL" scan "$IMG" --format tsv)"
    theirs="$theirs $(seconds fls -r -d "$IMG")"
    thorough="$thorough $(seconds "$VANDREL" scan "$IMG" --format tsv --thorough)"
done
ours=$(best $ours)
theirs=$(best $theirs)
thorough=$(best $thorough)
ours_kib=$(peak_kib "$VANDREL" scan "$IMG" --format tsv)
theirs_kib=$(peak_kib fls -r -d "$IMG")
listed=$("$VANDREL" scan "$IMG" --format tsv | tail -n +2 | wc -l)
echo "files listed:            $listed (fls: $(fls -r -d "$IMG" | grep -c '^[-r]/r \*'))"
echo "vandrel scan:            ${ours} s, peak ${ours_kib} KiB"
echo "fls -r -d:               ${theirs} s, peak ${theirs_kib} KiB"
echo "time ratio fls/vandrel:  $(ratio "$theirs" "$ours")   (goal: at least 3)"
echo "memory ratio fls/vandrel: $(ratio "$theirs_kib" "$ours_kib")"
thorough_listed=$("$VANDREL" scan "$IMG" --format tsv --thorough | tail -n +2 | wc -l)
echo "vandrel scan --thorough: ${thorough} s, $thorough_listed files listed"
echo "time ratio thorough/ordinary: $(ratio "$thorough" "$ours")"
echo "time ratio fls/thorough: $(ratio "$theirs" "$thorough")   (goal: above 1)"
rm -f "$IMG"

BIG=$((SIZE * 4))
[ $BIG -gt 2047 ] && BIG=2047
echo "== the same tree on a FAT16 volume of $BIG MiB"
make_volume "$IMG" "$BIG"
big_kib=$(peak_kib "$VANDREL" scan "$IMG" --format tsv)
echo "vandrel scan peak:       ${big_kib} KiB (${ours_kib} KiB at $SIZE MiB)"
echo "memory ratio $BIG/$SIZE MiB: $(ratio "$big_kib" "$ours_kib")   (goal: about 1)"
