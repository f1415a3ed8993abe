#!/bin/sh
# The desktop window at scale (bench/window_bench.cpp), on the offscreen platform and, where
# xvfb-run is there, under Xvfb:
#   bench/window_bench.sh [BUILD_DIR]
# 1. FAT32 volumes with 10,000, 32,000 and 100,000 erased files (1,000 to a directory, made with
#    mcopy and erased with mdel): the scan, a batch recovery of every file into a local directory,
#    the end of the batch and the window's longest pause.
# 2. A million made-up rows: the fill, a sort by every column, a scroll page by page, memory.
# 3. With MILLION=1, a FAT32 volume with 1,000,000 erased files (a minute to make; 1 GiB): the
#    scan in the window and its memory against the command line's scan of the same volume.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
for tool in mkfs.fat mcopy mdel python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
export MTOOLS_SKIP_CHECK=1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/window-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# A FAT32 volume of MiB with DIRS directories of 1,000 erased files each. The files of one
# directory are hard links of one, so that the tree costs little room.
#   make_volume IMAGE MIB DIRS [SECTORS_PER_CLUSTER]
make_volume() {
    rm -rf "$WORK/tree"
    python3 - "$WORK/tree" "$3" <<'EOF'
import os, sys
root, dirs = sys.argv[1], int(sys.argv[2])
for d in range(dirs):
    p = f"{root}/D{d:03d}"
    os.makedirs(p)
    first = f"{p}/F0000.TXT"
    with open(first, "w") as f:
        f.write(f"file {d}\n")
    for i in range(1, 1000):
        os.link(first, f"{p}/F{i:04d}.TXT")
EOF
    rm -f "$1"
    mkfs.fat -F 32 -s "${4:-8}" -C "$1" $(($2 * 1024)) >/dev/null
    mcopy -s -i "$1" "$WORK/tree/"* ::
    mdel -i "$1" '::D*/*.TXT'
    rm -rf "$WORK/tree"
}

# Runs the benchmark on each platform there is; a batch into a fresh directory each time.
on_platforms() {
    for platform in offscreen xcb; do
        if [ $platform = xcb ]; then
            command -v xvfb-run >/dev/null || continue
            run="xvfb-run -a -s -screen\ 0\ 1280x1024x24"
            echo "-- Xvfb"
        else
            run=""
            echo "-- offscreen"
        fi
        if [ "$1" = batch ]; then
            rm -rf "$WORK/out" && mkdir "$WORK/out"
            set -- batch "$2" "$WORK/out"
        fi
        export QT_QPA_PLATFORM=$platform
        eval $run '"$build/bench/window_bench" "$@"' 2>"$WORK/stderr" || { cat "$WORK/stderr" >&2; exit 1; }
    done
}

for dirs in 10 32 100; do
    make_volume "$WORK/v.img" 1024 $dirs
    echo "== batch recovery of $((dirs * 1000)) files"
    on_platforms batch "$WORK/v.img"
done
rm -f "$WORK/v.img"

echo "== a million rows"
on_platforms rows 1000000

if [ "${MILLION:-0}" = 1 ]; then
    make_volume "$WORK/v1m.img" 1024 1000 1
    echo "== a million files scanned in the window"
    on_platforms scan "$WORK/v1m.img"
    echo "-- the command line: vandrel scan"
    /usr/bin/time -v "$build/vandrel" scan "$WORK/v1m.img" 2>&1 >/dev/null | grep -E "Elapsed|Maximum resident"
fi
