#!/bin/sh
# The FAT32 scan at scale: volumes written by bench/fat32_make_volume with 10,000, 100,000 and
# 1,000,000 erased files (a quarter more live files, erased directories, a third with long
# names), each checked with `fsck.fat -n`; on the smallest, the rows of the scan are counted
# against the erased files `fls -r -d` lists. Then, per size:
#   warm: `vandrel scan --format tsv` against a replay of its own reads (bench/read_replay, the
#         requests strace saw it make, in their order) and against `fls -r -d` (up to FLS_MAX
#         erased files: fls takes minutes at 100,000 and does not end in an hour at 1,000,000);
#   cold: the image dropped from the page cache before every run: the scan against the replay
#         one request at a time and against the same requests announced first (--deep: the
#         device gets them all at once);
#   memory: peak resident memory of both from /usr/bin/time -v, and bytes per listed file.
#   bench/scan_scale_bench.sh [BUILD_DIR] [SIZES] [RUNS]     (SIZES: "10000 100000 1000000")
# Times are medians of RUNS alternating runs (default 5), with the best run beside them.
set -eu
BUILD=${1:-build}
SIZES=${2:-10000 100000 1000000}
RUNS=${3:-5}
FLS_MAX=${FLS_MAX:-100000}
VANDREL=$BUILD/vandrel
REPLAY=$BUILD/bench/read_replay
MAKE=$BUILD/bench/fat32_make_volume
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in "$VANDREL" "$REPLAY" "$MAKE"; do
    [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
for tool in fsck.fat fls strace python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool (dosfstools, sleuthkit, strace, time)" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/scan-scale-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "inf" }'; }
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}'; }
timed() { python3 "$HERE/timed.py" --runs "$RUNS" "$@"; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

prev="" prev_kib="" prev_rows=""
for n in $SIZES; do
    IMG="$WORK/fat32-$n.img"
    echo "== $n erased files"
    # The sizes of the volumes the figures were first taken on: 1, 8 and 32 GiB.
    case $n in 10000) mib=1024 ;; 100000) mib=8192 ;; 1000000) mib=32768 ;; *) mib="" ;; esac
    "$MAKE" "$IMG" "$n" $mib
    fsck.fat -n "$IMG" >"$WORK/fsck" 2>&1 || { cat "$WORK/fsck"; echo "fsck.fat -n found faults" >&2; exit 1; }
    echo "fsck.fat -n: $(tail -1 "$WORK/fsck")"
    cat "$IMG" >/dev/null
    rows=$("$VANDREL" scan "$IMG" --format tsv | tail -n +2 | wc -l)
    echo "vandrel lists $rows files"
    if [ "$n" -le "$FLS_MAX" ]; then
        fls -r -d -p "$IMG" >"$WORK/fls"
        # Files of an erased directory's later clusters (their chain is gone) are orphans to fls
        # and not reached by the scan.
        erased=$(grep '^[-r]/r \*' "$WORK/fls" | grep -vc 'OrphanFiles' || true)
        orphans=$(grep -c 'OrphanFiles/' "$WORK/fls" || true)
        echo "fls -r -d lists $erased erased files in directories$([ "$erased" = "$rows" ] && echo ", the same count" || echo ", NOT the same count"), and $orphans orphans"
    fi

    (cd "$WORK" && strace -ff -ttt -qq -e trace=openat,open,close,lseek,read,pread64 -o "$WORK/trace" \
        "$VANDREL" scan "$IMG" --format tsv >/dev/null)
    python3 "$HERE/reads_of.py" "$WORK/trace" "$IMG" >"$WORK/reads"
    rm -f "$WORK"/trace.*
    echo "reads of the scan: $(wc -l <"$WORK/reads") requests, $(awk '{ s += $2 } END { print s }' "$WORK/reads") bytes"

    if [ "$n" -le "$FLS_MAX" ]; then
        set -- $(timed "$VANDREL" scan "$IMG" --format tsv ::: "$REPLAY" "$IMG" "$WORK/reads" ::: fls -r -d "$IMG")
        echo "warm: scan $1 s (best $2), replay $3 s (best $4), fls $5 s (best $6): scan/replay $(ratio "$1" "$3"), fls/scan $(ratio "$5" "$1")"
    else
        set -- $(timed "$VANDREL" scan "$IMG" --format tsv ::: "$REPLAY" "$IMG" "$WORK/reads")
        echo "warm: scan $1 s (best $2), replay $3 s (best $4): scan/replay $(ratio "$1" "$3")"
    fi
    [ -n "$prev" ] && echo "growth of the warm scan from the size before: $(ratio "$1" "$prev")"
    prev=$1
    set -- $(timed --cold "$IMG" "$VANDREL" scan "$IMG" --format tsv ::: "$REPLAY" "$IMG" "$WORK/reads" ::: \
        "$REPLAY" "$IMG" "$WORK/reads" --deep)
    echo "cold: scan $1 s (best $2), replay $3 s (best $4), deep-queue read $5 s (best $6): scan/deep $(ratio "$1" "$5")"
    cat "$IMG" >/dev/null
    ours_kib=$(peak_kib "$VANDREL" scan "$IMG" --format tsv)
    line="memory: scan ${ours_kib} KiB, $(echo "$ours_kib $rows" | awk '{ printf "%.0f", $1 * 1024 / $2 }') bytes per listed file"
    if [ "$n" -le "$FLS_MAX" ]; then
        theirs_kib=$(peak_kib fls -r -d "$IMG")
        line="$line; fls ${theirs_kib} KiB: scan/fls $(ratio "$ours_kib" "$theirs_kib")"
    fi
    [ -n "$prev_kib" ] && line="$line; $(echo "$ours_kib $prev_kib $rows $prev_rows" |
        awk '{ printf "%.0f", ($1 - $2) * 1024 / ($3 - $4) }') bytes per file added since the size before"
    echo "$line"
    prev_kib=$ours_kib prev_rows=$rows
    rm -f "$IMG"
done
