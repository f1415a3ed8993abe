#!/bin/sh
# The FAT scan against The Sleuth Kit's `fls -r -d` on the same FAT16 volume, in the same run:
# 512 MiB or more, 20,000 files or more in nested directories, a few thousand of them erased.
# Then the scan against a replay of its own reads (bench/read_replay, the requests strace saw it
# make, in their order), warm and with the image dropped from the page cache before each run.
# The thorough scan (which also reads every free cluster once) is timed in the same runs.
# Then the same tree on a volume four times as large, to show that the scan's memory follows
# the records it keeps and not the volume's size.
#   bench/fat_scan_bench.sh [BUILD_DIR] [SIZE_MIB]
# Times are medians of seven runs in which the commands take turns (bench/timed.py).
set -eu
BUILD=${1:-build}
SIZE=${2:-512}
VANDREL=$BUILD/vandrel
REPLAY=$BUILD/bench/read_replay
[ -x "$VANDREL" ] && [ -x "$REPLAY" ] || { echo "missing $VANDREL or $REPLAY: build the project first" >&2; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/fat_bench_volume.sh"
bench_start fat-bench mkfs.fat mcopy mdel mdeltree fls /usr/bin/time strace python3

echo "== building the tree: $((TOPS * SUBS * FILES)) files in $((TOPS * SUBS)) directories"
make_tree
IMG="$WORK/fat16.img"
echo "== FAT16 volume of $SIZE MiB"
make_volume "$IMG" "$SIZE"
cat "$IMG" >/dev/null

set -- $(python3 "$HERE/timed.py" "$VANDREL" scan "$IMG" --format tsv ::: fls -r -d "$IMG" ::: \
    "$VANDREL" scan "$IMG" --format tsv --thorough)
ours=$1 theirs=$3 thorough=$5
report_scan "$VANDREL" "$IMG" "$ours" "$theirs" "at least 40" -

# The reads the scan makes of the image, then the scan against their replay.
(cd "$WORK" && strace -ff -ttt -qq -e trace=openat,open,close,lseek,read,pread64 -o "$WORK/trace" \
    "$VANDREL" scan "$IMG" --format tsv >/dev/null)
python3 "$HERE/reads_of.py" "$WORK/trace" "$IMG" >"$WORK/reads"
rm -f "$WORK"/trace.*
echo "reads of the scan:       $(wc -l <"$WORK/reads") requests, $(awk '{ s += $2 } END { print s }' "$WORK/reads") bytes"
set -- $(python3 "$HERE/timed.py" "$VANDREL" scan "$IMG" --format tsv ::: "$REPLAY" "$IMG" "$WORK/reads")
echo "warm: scan ${1} s, replay ${3} s: ratio $(ratio "$1" "$3")"
set -- $(python3 "$HERE/timed.py" --cold "$IMG" "$VANDREL" scan "$IMG" --format tsv ::: "$REPLAY" "$IMG" "$WORK/reads")
echo "cold: scan ${1} s, replay ${3} s: ratio $(ratio "$1" "$3")   (goal: at most 1.5)"
cat "$IMG" >/dev/null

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
