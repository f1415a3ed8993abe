#!/bin/sh
# The FAT scan against The Sleuth Kit's `fls -r -d` on the same FAT16 volume, in the same run:
# 512 MiB or more, 20,000 files or more in nested directories, a few thousand of them erased.
# Then the same tree on a volume four times as large, to show that the scan's memory follows
# the records it keeps and not the volume's size.
#   bench/fat_scan_bench.sh [VANDREL] [SIZE_MIB]
# Each time is the best of three alternating runs, so that both read from the same cache.
set -eu
VANDREL=${1:-build/vandrel}
SIZE=${2:-512}
[ -x "$VANDREL" ] || { echo "missing $VANDREL: build the project first" >&2; exit 1; }
for tool in mkfs.fat mcopy mdel mdeltree fls /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool (dosfstools, mtools, sleuthkit, time)" >&2; exit 1; }
done
export MTOOLS_SKIP_CHECK=1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/fat-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

TOPS=20 SUBS=10 FILES=100  # 20 x 10 directories of 100 files: 20,000 files

# The tree is built on the local file system and copied in with one mcopy: file by file,
# mtools would take far longer than the scans themselves.
make_tree() {
    mkdir -p "$WORK/tree"
    t=0
    while [ $t -lt $TOPS ]; do
        s=0
        while [ $s -lt $SUBS ]; do
            d="$WORK/tree/TOP$t/SUB$s"
            mkdir -p "$d"
            head -c $((FILES * 4000)) /dev/urandom | split -a 3 -d -b 4000 - "$d/F"
            s=$((s + 1))
        done
        t=$((t + 1))
    done
}

# Erases 2,000 files in whole directories (erased directories are scanned too) and every
# tenth file of the other directories: 3,800 in all.
erase_some() {
    img=$1
    t=0
    while [ $t -lt $TOPS ]; do
        mdeltree -i "$img" "::TOP$t/SUB0"
        s=1 args=""
        while [ $s -lt $SUBS ]; do
            args="$args ::TOP$t/SUB$s/F?0?"
            s=$((s + 1))
        done
        # shellcheck disable=SC2086
        mdel -i "$img" $args
        t=$((t + 1))
    done
}

make_volume() {  # image, size in MiB
    mkfs.fat -F 16 -C "$1" $(($2 * 1024)) >/dev/null
    mcopy -s -i "$1" "$WORK/tree/"* ::
    erase_some "$1"
}

seconds() {  # runs the command, prints its wall time in seconds
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.3f", $2 - $1}'
}
peak_kib() {  # runs the command, prints its peak resident memory in KiB
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}'
}
best() { printf '%s\n' "$@" | sort -n | head -1; }
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "inf" }'; }

echo "== building the tree: $((TOPS * SUBS * FILES)) files in $((TOPS * SUBS)) directories"
make_tree
IMG="$WORK/fat16.img"
echo "== FAT16 volume of $SIZE MiB"
make_volume "$IMG" "$SIZE"
cat "$IMG" >/dev/null

ours="" theirs=""
for i in 1 2 3; do
    ours="$ours $(seconds "$VANDREL" scan "$IMG" --format tsv)"
    theirs="$theirs $(seconds fls -r -d "$IMG")"
done
ours=$(best $ours)
theirs=$(best $theirs)
ours_kib=$(peak_kib "$VANDREL" scan "$IMG" --format tsv)
theirs_kib=$(peak_kib fls -r -d "$IMG")
listed=$("$VANDREL" scan "$IMG" --format tsv | tail -n +2 | wc -l)
echo "files listed:            $listed (fls: $(fls -r -d "$IMG" | grep -c '^[-r]/r \*'))"
echo "vandrel scan:            ${ours} s, peak ${ours_kib} KiB"
echo "fls -r -d:               ${theirs} s, peak ${theirs_kib} KiB"
echo "time ratio fls/vandrel:  $(ratio "$theirs" "$ours")   (goal: at least 3)"
echo "memory ratio fls/vandrel: $(ratio "$theirs_kib" "$ours_kib")"
rm -f "$IMG"

BIG=$((SIZE * 4))
[ $BIG -gt 2047 ] && BIG=2047
echo "== the same tree on a FAT16 volume of $BIG MiB"
make_volume "$IMG" "$BIG"
big_kib=$(peak_kib "$VANDREL" scan "$IMG" --format tsv)
echo "vandrel scan peak:       ${big_kib} KiB (${ours_kib} KiB at $SIZE MiB)"
echo "memory ratio $BIG/$SIZE MiB: $(ratio "$big_kib" "$ours_kib")   (goal: about 1)"
