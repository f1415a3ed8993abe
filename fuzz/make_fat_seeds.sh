#!/usr/bin/env bash
# Makes the FAT seeds of fuzz/corpus/fat with mkfs.fat and mtools: small volumes with live and
# erased files, erased directories and a file whose middle cluster a live file took.
set -euo pipefail
cd "$(dirname "$0")/corpus/fat"
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in 1 2 3; do head -c $((i * 1500)) /dev/urandom > "$work/f$i"; done
printf 'FILE FILE FILE text to find' > "$work/t"

seed() {  # NAME SIZE_KIB MKFS_OPTIONS
  rm -f "$1"
  mkfs.fat -C $3 "$1" "$2" >/dev/null
  mmd -i "$1" ::/DIR ::/DIR/SUB
  mcopy -i "$1" "$work/f1" ::/A.BIN
  mcopy -i "$1" "$work/t" ::/DIR/TEXT.TXT
  mcopy -i "$1" "$work/f2" ::/DIR/SUB/B.BIN
  mcopy -i "$1" "$work/f3" ::/DIR/C.BIN
  mcopy -i "$1" "$work/f1" ::/LIVE.BIN
  mdel -i "$1" ::/A.BIN ::/DIR/TEXT.TXT
  mdeltree -i "$1" ::/DIR/SUB
  mcopy -i "$1" "$work/f3" ::/TAKER.BIN   # reuses freed clusters
}
seed fat12.img 160 "-F 12 -s 1"
seed fat12-clusters.img 360 "-F 12 -s 4"
seed fat16.img 2100 "-F 16 -s 1"

# FAT32 seeds. mtools writes to a FAT32 volume only when it has 65525 clusters or more, 40 MiB
# with clusters of one sector; the files take the first few dozen. Each seed is then rebuilt
# small: the reserved sectors, the first two sectors of each FAT (entries 0 to 127) and the first
# 126 data clusters, with the BPB's FAT size and sector count made to match. FSInfo keeps its
# stale free count.
le32() { printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
shrink32() {  # NAME
  local reserved fats fatsize keep=2 data=126 f
  reserved=$(od -An -tu2 -j14 -N2 "$1" | tr -d ' ')
  fats=$(od -An -tu1 -j16 -N1 "$1" | tr -d ' ')
  fatsize=$(od -An -tu4 -j36 -N4 "$1" | tr -d ' ')
  dd if="$1" of="$work/small" bs=512 count="$reserved" status=none
  for f in $(seq 0 $((fats - 1))); do
    dd if="$1" bs=512 skip=$((reserved + f * fatsize)) count=$keep status=none >> "$work/small"
  done
  dd if="$1" bs=512 skip=$((reserved + fats * fatsize)) count=$data status=none >> "$work/small"
  le32 $((reserved + fats * keep + data)) | dd of="$work/small" bs=1 seek=32 conv=notrunc status=none
  le32 $keep | dd of="$work/small" bs=1 seek=36 conv=notrunc status=none
  mv "$work/small" "$1"
}
seed32() {  # NAME MKFS_OPTIONS
  seed "$1" 40000 "-F 32 -s 1 $2"
  # Long names in the root, between the files' clusters, so that its chain is spread out.
  for i in $(seq 1 24); do
    printf 'file %s' "$i" > "$work/n"
    mcopy -i "$1" "$work/n" "::/Long name number $i.txt"
  done
  mdel -i "$1" "::/Long name number 1?.txt"
  shrink32 "$1"
}
seed32 fat32.img ""
seed32 fat32-one-fat.img "-f 1"
# Mirroring off, the second FAT active (mtools keeps both copies equal).
seed32 fat32-active-fat.img ""
printf '\201' | dd of=fat32-active-fat.img bs=1 seek=40 conv=notrunc status=none
