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
