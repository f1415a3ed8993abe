#!/bin/sh
# The exFAT scan against The Sleuth Kit's `fls -r -d` on the same volume, in the same run: an
# exFAT volume of 4 GiB (mkfs.exfat, its default clusters) holding 50,000 files in 200
# directories, written through exfat-fuse over a loop device; then 20 whole directories are
# erased with rm -r and every tenth file of the others. Needs root (a loop device and FUSE).
#   bench/exfat_bench.sh [BUILD_DIR] [SIZE_MIB]
# Times are medians of seven runs in which the commands take turns (bench/timed.py); the load
# average is printed with them. The thorough scan (which also reads every free cluster once)
# is timed after them.
set -eu
BUILD=${1:-build}
SIZE=${2:-4096}
VANDREL=$BUILD/vandrel
[ -x "$VANDREL" ] || { echo "missing $VANDREL: build the project first" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root: exfat-fuse mounts a loop device" >&2; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/fat_bench_volume.sh"
bench_start exfat-bench mkfs.exfat mount.exfat-fuse losetup fls /usr/bin/time python3

IMG="$WORK/exfat.img"
MNT="$WORK/mnt"
LOOP=
cleanup() {
    if mountpoint -q "$MNT" 2>/dev/null; then fusermount -u "$MNT" 2>/dev/null || umount -l "$MNT"; fi
    # The FUSE server writes out and ends after the unmount returns.
    for _ in $(seq 100); do pgrep -f "exfat.*$MNT" >/dev/null || break; sleep 0.1; done
    [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

echo "== exFAT volume of $SIZE MiB: 50,000 files in 200 directories, written through exfat-fuse"
truncate -s "${SIZE}M" "$IMG"
mkfs.exfat "$IMG" >/dev/null
LOOP=$(losetup -f --show "$IMG")
mkdir "$MNT"
mount.exfat-fuse "$LOOP" "$MNT"
python3 - "$MNT" <<'EOF'
import os, shutil, sys
root = sys.argv[1]
for d in range(200):
    top = os.path.join(root, "dir%02d" % (d // 10), "sub%03d" % d)
    os.makedirs(top)
    for f in range(250):
        with open(os.path.join(top, "file %05d of directory %03d.dat" % (f, d)), "wb") as out:
            out.write(bytes([(d + f) & 0xFF]) * (1000 + 37 * f))
# Erased: 20 whole directories, and every tenth file of the others.
for d in range(200):
    top = os.path.join(root, "dir%02d" % (d // 10), "sub%03d" % d)
    if d % 10 == 3:
        shutil.rmtree(top)
    else:
        for f in range(0, 250, 10):
            os.remove(os.path.join(top, "file %05d of directory %03d.dat" % (f, d)))
EOF
fusermount -u "$MNT"
for _ in $(seq 100); do pgrep -f "exfat.*$MNT" >/dev/null || break; sleep 0.1; done
losetup -d "$LOOP"
LOOP=
cat "$IMG" >/dev/null

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
set -- $(python3 "$HERE/timed.py" "$VANDREL" scan "$IMG" --format tsv --no-devices ::: fls -r -d "$IMG")
ours=$1 theirs=$3
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
ours_kib=$(peak_kib "$VANDREL" scan "$IMG" --format tsv --no-devices)
theirs_kib=$(peak_kib fls -r -d "$IMG")
listed=$("$VANDREL" scan "$IMG" --format tsv --no-devices | tail -n +2 | wc -l)
echo "files listed:             $listed (fls: $(fls -r -d "$IMG" | grep -c '^r/r \*'))"
echo "vandrel scan:             ${ours} s, peak ${ours_kib} KiB"
echo "fls -r -d:                ${theirs} s, peak ${theirs_kib} KiB"
echo "time ratio fls/vandrel:   $(ratio "$theirs" "$ours")   (goal: at least 20)"
echo "memory ratio fls/vandrel: $(ratio "$theirs_kib" "$ours_kib")   (goal: at least 1)"
set -- $(python3 "$HERE/timed.py" --runs 3 "$VANDREL" scan "$IMG" --format tsv --no-devices --thorough)
thorough_listed=$("$VANDREL" scan "$IMG" --format tsv --no-devices --thorough | tail -n +2 | wc -l)
echo "vandrel scan --thorough:  ${1} s, $thorough_listed files listed (of 9,500 erased)"
