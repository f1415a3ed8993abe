#!/bin/sh
# Full scans in containers against the same scans of the raw disk: a FAT16 volume (the FAT
# benchmark's tree: 20,000 files in 200 directories, 3,800 erased) and an HPFS volume half in
# use, each as partition 1 of a disk, and the disk as a dynamic VDI, VHD, VMDK and qcow2.
# "scan" is the scan alone, inside bench/source_scan_bench (the container opened before the
# clock starts), "mapped" the same once the container's map (qemu-img map) is there, as it is
# when a user of the desktop program starts a scan; "command" is the whole
# `vandrel scan DISK@1 --format tsv`, opening included.
# The Sleuth Kit's `fls -r -d -o 2048` on the same disks where it opens them (raw, VMDK, VHD).
#   bench/container_bench.sh [BUILD_DIR] [FAT_MIB] [HPFS_MIB]
# Times are medians of seven runs in which the commands take turns (bench/timed.py).
set -eu
BUILD=${1:-build}
FAT_MIB=${2:-512}
HPFS_MIB=${3:-256}
VANDREL=$BUILD/vandrel
SCAN=$BUILD/bench/source_scan_bench
MAKE_HPFS=$BUILD/bench/hpfs_make_image
for tool in "$VANDREL" "$SCAN" "$MAKE_HPFS"; do
    [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/fat_bench_volume.sh"
bench_start container-bench mkfs.fat mcopy mdel mdeltree fls qemu-img qemu-nbd sfdisk python3

# The volume as partition 1 (type $3) of a disk, from sector 2048 on.
as_disk() {  # volume, disk, partition type
    sectors=$(($(stat -c %s "$1") / 512))
    truncate -s $(((sectors + 4096) * 512)) "$2"
    printf 'label: dos\nstart=2048, size=%s, type=%s\n' "$sectors" "$3" | sfdisk -q "$2"
    dd if="$1" of="$2" bs=1M seek=1 conv=notrunc,sparse status=none
    rm -f "$1"
}

# The scan's own seconds, median of seven runs; with --mapped, once the container's map is there.
scan_alone() {
    for i in 1 2 3 4 5 6 7; do "$SCAN" "$@" | sed 's/.*scan \([0-9.]*\) s/\1/'; done |
        sort -n | sed -n 4p
}

containers() {  # disk: makes WORK/NAME.vdi, .vhd, .vmdk, .qcow2
    qemu-img convert -O vdi "$1" "${1%.img}.vdi"
    qemu-img convert -O vpc -o force_size=on "$1" "${1%.img}.vhd"
    qemu-img convert -O vmdk "$1" "${1%.img}.vmdk"
    qemu-img convert -O qcow2 "$1" "${1%.img}.qcow2"
}

report() {  # title, disk
    disk=$2 base=${2%.img}
    echo "== $1"
    raw_scan=$(scan_alone "$disk@1")
    set -- $(python3 "$HERE/timed.py" "$VANDREL" scan "$disk@1" --format tsv ::: \
        "$VANDREL" scan "$base.vdi@1" --format tsv ::: "$VANDREL" scan "$base.vhd@1" --format tsv ::: \
        "$VANDREL" scan "$base.vmdk@1" --format tsv ::: "$VANDREL" scan "$base.qcow2@1" --format tsv)
    raw_cmd=$1
    shift 2
    want=$("$VANDREL" scan "$disk@1" --format tsv | md5sum)
    for kind in vdi vhd vmdk qcow2; do
        cmd=$1
        shift 2
        same=$([ "$("$VANDREL" scan "$base.$kind@1" --format tsv | md5sum)" = "$want" ] && echo same || echo DIFFERENT)
        s=$(scan_alone "$base.$kind@1")
        m=$(scan_alone "$base.$kind@1" --mapped)
        printf '%-6s scan %s s (raw %s s): %s   mapped %s s: %s   command %s s (raw %s s): %s   listing %s   (%s MiB)\n' \
            "$kind" "$s" "$raw_scan" "$(ratio "$s" "$raw_scan")" "$m" "$(ratio "$m" "$raw_scan")" "$cmd" "$raw_cmd" \
            "$(ratio "$cmd" "$raw_cmd")" "$same" "$(($(du -k "$base.$kind" | cut -f1) / 1024))"
    done
}

echo "== building the tree: $((TOPS * SUBS * FILES)) files in $((TOPS * SUBS)) directories"
make_tree
make_volume "$WORK/fat16.img" "$FAT_MIB"
as_disk "$WORK/fat16.img" "$WORK/fat.img" 6
containers "$WORK/fat.img"
report "FAT16 volume of $FAT_MIB MiB in a disk: full scan (goal: containers at most 1.3 times raw)" "$WORK/fat.img"

echo "== fls -r -d -o 2048 on the FAT disk"
set -- $(python3 "$HERE/timed.py" fls -r -d -o 2048 "$WORK/fat.img" ::: fls -r -d -o 2048 "$WORK/fat.vmdk" ::: \
    fls -r -d -o 2048 "$WORK/fat.vhd")
echo "raw $1 s, vmdk $3 s ($(ratio "$3" "$1")), vhd $5 s ($(ratio "$5" "$1")); files listed: raw" \
    "$(fls -r -d -o 2048 "$WORK/fat.img" | grep -c '^[-r]/r \*'), vmdk $(fls -r -d -o 2048 "$WORK/fat.vmdk" | grep -c '^[-r]/r \*')," \
    "vhd $(fls -r -d -o 2048 "$WORK/fat.vhd" | grep -c '^[-r]/r \*'); vandrel lists $("$VANDREL" scan "$WORK/fat.img@1" --format tsv | tail -n +2 | wc -l)"
rm -f "$WORK"/fat.*

"$MAKE_HPFS" "$WORK/hpfs-vol.img" "$HPFS_MIB" 50 >/dev/null
as_disk "$WORK/hpfs-vol.img" "$WORK/hpfs.img" 7
containers "$WORK/hpfs.img"
report "HPFS volume of $HPFS_MIB MiB, half in use, in a disk: full scan (goal: at most 1.3 times raw)" "$WORK/hpfs.img"
