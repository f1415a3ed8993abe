#!/bin/sh
# Benchmarks of the list and the batch recovery.
#   bench/list_bench.sh [BUILD_DIR]
# 1. Fills and sorts the list model with 100,000 rows (by name, directory and size).
# 2. Recovers every erased file of the FAT benchmark volume (the one of fat_scan_bench.sh:
#    512 MiB FAT16, 20,000 files of 4,000 bytes, 3,800 erased) into their original directories
#    with "vandrel recover --all --original-dirs --create-dirs" and, on the same volume in the
#    same run, with The Sleuth Kit's "tsk_recover" followed by "sync -f" on its output: both
#    durable when they end. First into the machine's disk, then (as root, where a loop device
#    can be had) into a journaled ext4 made in an image on that disk and mounted.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
for tool in mkfs.fat mcopy mdel mdeltree tsk_recover; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/list-bench-XXXXXX")
MOUNTED=""
trap '[ -z "$MOUNTED" ] || umount "$MOUNTED"; rm -rf "$WORK"' EXIT

echo "== list model"
"$build/bench/list_model_bench" 100000

export MTOOLS_SKIP_CHECK=1
. "$here/bench/fat_bench_volume.sh"
make_tree
IMG="$WORK/fat16.img"
make_volume "$IMG" 512
cat "$IMG" >/dev/null

mkdir "$WORK/disk"
echo "== batch recovery, the machine's disk"
batch_rounds "$build/vandrel" "$IMG" "$WORK/disk" 7 "at least 3" --original-dirs --create-dirs

if [ "$(id -u)" = 0 ] && command -v mkfs.ext4 >/dev/null; then
    truncate -s 2G "$WORK/ext4.img"
    mkfs.ext4 -q -F "$WORK/ext4.img"
    mkdir "$WORK/ext4"
    if mount -o loop "$WORK/ext4.img" "$WORK/ext4"; then
        MOUNTED="$WORK/ext4"
        echo "== batch recovery, a journaled ext4 (loop-mounted image on the machine's disk)"
        batch_rounds "$build/vandrel" "$IMG" "$WORK/ext4" 7 "at least 3" --original-dirs --create-dirs
    else
        echo "== batch recovery on a journaled ext4: skipped (no loop device)"
    fi
else
    echo "== batch recovery on a journaled ext4: skipped (needs root and mkfs.ext4)"
fi
