#!/usr/bin/env python3
"""The clear's baseline: the same sectors written plainly, file by file, one write per run of
adjacent sectors of a file, then one fdatasync, as a program that knows where the files lie
would write them. Prints the seconds from the open to the close.
   plain_clear.py IMAGE LISTING.json
LISTING is `vandrel scan IMAGE --format json`. FAT files are taken as lying in adjacent clusters
from their first one (as on the benchmark volumes, where nothing was written after the erasure),
HPFS files in their extents; every sector gets the cleared-sector stamp followed by zeros."""
import json
import os
import struct
import sys
import time

SECTOR = 512


def fat_runs(boot, rows):
    bps, spc, reserved, fats, root_entries, total16, _media, per_fat16 = struct.unpack_from("<HBHBHHBH", boot, 11)
    per_fat = per_fat16 or struct.unpack_from("<I", boot, 36)[0]
    root_sectors = (root_entries * 32 + bps - 1) // bps
    data = reserved + fats * per_fat + root_sectors
    cluster = bps * spc
    for row in rows:
        if row["size"] == 0:
            continue
        clusters = (row["size"] + cluster - 1) // cluster
        yield (data + (row["first_cluster"] - 2) * spc) * bps, clusters * cluster


def hpfs_runs(rows):
    for row in rows:
        for extent in row["extents"]:
            yield extent["lsn"] * SECTOR, extent["sectors"] * SECTOR


def main(image, listing):
    with open(listing) as f:
        rows = json.load(f)
    with open(image, "rb") as f:
        boot = f.read(SECTOR)
    runs = list(hpfs_runs(rows) if rows and "extents" in rows[0] else fat_runs(boot, rows))
    stamp = time.strftime("\r\n>> Sector Cleared by File Vandrel/2 - %H:%M %b %d, %Y <<").encode()
    longest = max((n for _, n in runs), default=0)
    image_bytes = bytearray((stamp + bytes(SECTOR - len(stamp))) * (longest // SECTOR))
    view = memoryview(image_bytes)
    start = time.perf_counter()
    fd = os.open(image, os.O_RDWR)
    for pos, n in runs:
        os.pwrite(fd, view[:n], pos)
    os.fdatasync(fd)
    os.close(fd)
    print("%.3f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
