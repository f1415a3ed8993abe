#!/bin/sh
# HPFS scan speed: the full scan of a 1 GiB volume against a raw sequential read of the same
# image in the same run, and FastScan against the full scan on a volume that is 90% in use.
#   bench/hpfs_scan_speed.sh [BUILD_DIR] [SIZE_MIB]
# "engine" runs the scan as the worker does, with no window to post progress to
# (bench/hpfs_scan_bench); "vandrel" is the whole command line, progress posts included.
# Against cat both are timed as whole processes; FastScan against the full scan is timed
# inside the scan, so that start-up does not blur the ratio.
# Each figure is the best of five alternating runs, so that all read from the same cache.
set -eu
BUILD=${1:-build}
SIZE=${2:-1024}
VANDREL="$BUILD/vandrel"
MAKE="$BUILD/bench/hpfs_make_image"
SCAN="$BUILD/bench/hpfs_scan_bench"
for tool in "$VANDREL" "$MAKE" "$SCAN"; do
    [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
WORK=$(mktemp -d -t hpfs-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

seconds() {  # runs the command, prints its wall time in seconds
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.3f", $2 - $1}'
}
best() { printf '%s\n' "$@" | sort -n | head -1; }
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "inf" }'; }
catimg() { cat "$1" >/dev/null; }
inside() { "$SCAN" "$1" "$2" | awk '{print $NF == "s" ? $(NF-1) : $NF}'; }  # the scan's own seconds

echo "== full scan against raw read: ${SIZE} MiB, half in use"
IMG="$WORK/half.img"
"$MAKE" "$IMG" "$SIZE" 50
catimg "$IMG"
raw="" eng="" cli=""
for i in 1 2 3 4 5; do
    raw="$raw $(seconds catimg "$IMG")"
    eng="$eng $(seconds "$SCAN" "$IMG" full)"
    cli="$cli $(seconds "$VANDREL" scan "$IMG" --format tsv)"
done
raw=$(best $raw) eng=$(best $eng) cli=$(best $cli)
echo "raw read (cat):     ${raw} s"
echo "full scan, engine:  ${eng} s   ratio $(ratio "$eng" "$raw")   (goal: at most 1.15)"
echo "full scan, vandrel: ${cli} s   ratio $(ratio "$cli" "$raw")"
rm -f "$IMG"

echo "== FastScan against full scan: ${SIZE} MiB, 90% in use"
IMG="$WORK/full.img"
"$MAKE" "$IMG" "$SIZE" 90
catimg "$IMG"
full="" fast="" clifull="" clifast=""
for i in 1 2 3 4 5; do
    full="$full $(inside "$IMG" full)"
    fast="$fast $(inside "$IMG" fast)"
    clifull="$clifull $(seconds "$VANDREL" scan "$IMG" --format tsv)"
    clifast="$clifast $(seconds "$VANDREL" scan "$IMG" --fast --format tsv)"
done
full=$(best $full) fast=$(best $fast) clifull=$(best $clifull) clifast=$(best $clifast)
echo "engine (time inside the scan): full ${full} s, FastScan ${fast} s   ratio $(ratio "$full" "$fast")   (goal: at least 5)"
echo "vandrel: full ${clifull} s, FastScan ${clifast} s   ratio $(ratio "$clifull" "$clifast")"
"$SCAN" "$IMG" full
"$SCAN" "$IMG" fast
