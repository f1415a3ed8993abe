#!/bin/sh
# Writes the container fuzzer's seeds: a small FAT12 volume with an erased file, as qcow, qcow2,
# VMDK (sparse and stream-optimised), fixed VHD and E01, and a qcow2 cut short.
#   fuzz/make_container_seeds.sh fuzz/corpus/containers
set -eu
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
truncate -s 200K "$work/v.img"
mkfs.fat -F 12 "$work/v.img" >/dev/null
echo "an erased file" >"$work/note"
mcopy -i "$work/v.img" "$work/note" ::/NOTE.TXT
mdel -i "$work/v.img" ::/NOTE.TXT
mkdir -p "$out"
qemu-img convert -O qcow -f raw "$work/v.img" "$out/fat.qcow"
qemu-img convert -O qcow2 -o cluster_size=4096 -f raw "$work/v.img" "$out/fat.qcow2"
qemu-img convert -O vmdk -f raw "$work/v.img" "$out/fat.vmdk"
qemu-img convert -O vmdk -o subformat=streamOptimized -f raw "$work/v.img" "$out/fat-stream.vmdk"
qemu-img convert -O vpc -o subformat=fixed,force_size=on -f raw "$work/v.img" "$out/fat-fixed.vhd"
ewfacquire -u -q -c best -t "$out/fat" "$work/v.img" >/dev/null
# A qcow2 cut in the middle of a cluster: libqcow overran its heap on one.
head -c 23000 "$out/fat.qcow2" >"$out/fat-cut.qcow2"
