#!/usr/bin/env bash
# Makes examples/demo.img: a 1.44 MB FAT12 floppy with live and erased files in a few
# directories. Needs dosfstools and mtools; the image is committed, so running the demo
# needs neither.
set -euo pipefail
cd "$(dirname "$0")"
img=demo.img
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

rm -f "$img"
mkfs.fat -C -F 12 -n DEMO -i 19951129 "$img" 1440 >/dev/null

text() {  # NAME LINES: a text file of numbered lines
  for i in $(seq 1 "$2"); do printf 'Line %04d of %s: the quick brown fox jumps over the lazy dog.\n' "$i" "$1"; done > "$work/$1"
}
text README.TXT 20
text LETTER.DOC 120
text BUDGET.CSV 300
text NOTES.TXT 40
text OLDPLAN.TXT 64
text KEEP.TXT 30
head -c 9000 /dev/urandom > "$work/PHOTO.BMP"

mmd -i "$img" ::/DOCS ::/DOCS/OLD ::/PROJECTS
mcopy -i "$img" "$work/README.TXT" ::/README.TXT
mcopy -i "$img" "$work/KEEP.TXT" ::/KEEP.TXT
mcopy -i "$img" "$work/LETTER.DOC" ::/DOCS/LETTER.DOC
mcopy -i "$img" "$work/BUDGET.CSV" ::/DOCS/BUDGET.CSV
mcopy -i "$img" "$work/OLDPLAN.TXT" ::/DOCS/OLD/OLDPLAN.TXT
mcopy -i "$img" "$work/NOTES.TXT" ::/PROJECTS/NOTES.TXT
mcopy -i "$img" "$work/PHOTO.BMP" ::/PROJECTS/PHOTO.BMP

# Erase some: a file in the root, files in directories, and a whole directory with its file.
mdel -i "$img" ::/README.TXT
mdel -i "$img" ::/DOCS/LETTER.DOC
mdel -i "$img" ::/PROJECTS/PHOTO.BMP
mdeltree -i "$img" ::/DOCS/OLD
echo "made $(pwd)/$img"
