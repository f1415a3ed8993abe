#!/usr/bin/env bash
# Makes the exFAT seeds of fuzz/corpus/exfat with mkfs.exfat, written through exfat-fuse (as
# root: the driver takes a loop device): small volumes with live and erased files, names in
# several scripts, a directory erased with rm -r and a file grown between others.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "make_exfat_seeds.sh: needs root for exfat-fuse over a loop device" >&2; exit 1; }
mkdir -p "$(dirname "$0")/corpus/exfat"
cd "$(dirname "$0")/corpus/exfat"
work=$(mktemp -d)
loop=""
cleanup() {
  mountpoint -q "$work/m" && fusermount -u "$work/m"
  sleep 0.5
  [ -n "$loop" ] && losetup -d "$loop" || true
  rm -rf "$work"
}
trap cleanup EXIT

seed() {  # NAME SIZE CLUSTER
  rm -f "$1"
  truncate -s "$2" "$1"
  mkfs.exfat -c "$3" -b 4096 "$1" >/dev/null
  mkdir -p "$work/m"
  loop=$(losetup -f --show "$1")
  mount.exfat-fuse "$loop" "$work/m" 2>/dev/null
  head -c 3000 /dev/urandom > "$work/m/live.bin"
  head -c 5000 /dev/urandom > "$work/m/a.bin"
  mkdir -p "$work/m/Фото/2024"
  head -c 2000 /dev/urandom > "$work/m/Фото/2024/снимок.jpg"
  head -c 700 /dev/urandom > "$work/m/Фото/обзор.txt"
  printf 'erased text' > "$work/m/日本語 Ωμέγα.txt"
  for i in 1 2 3; do head -c 1500 /dev/urandom >> "$work/m/grow.bin"; head -c 600 /dev/urandom > "$work/m/keep$i"; done
  rm "$work/m/a.bin" "$work/m/日本語 Ωμέγα.txt" "$work/m/grow.bin"
  rm -r "$work/m/Фото"
  fusermount -u "$work/m"
  while pgrep -f "mount.exfat-fuse $loop" >/dev/null; do sleep 0.1; done
  losetup -d "$loop"
  loop=""
}
seed exfat-512.img 512K 512
seed exfat-4k.img 1M 4K
