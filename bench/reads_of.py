#!/usr/bin/env python3
"""The read requests a run made of one file, from the traces of
   `strace -ff -ttt -o PREFIX -e trace=openat,open,close,lseek,read,pread64` (one file per thread).
   reads_of.py PREFIX FILE   prints one "offset length" line per request, in the order made."""
import glob
import os
import re
import sys

trace, wanted = sys.argv[1], os.path.realpath(sys.argv[2])
line_re = re.compile(r'^([\d.]+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)')
calls = []
for name in glob.glob(trace + ".*"):
    for line in open(name, errors="replace"):
        m = line_re.match(line)
        if m:
            calls.append((float(m.group(1)), m.group(2), m.group(3), int(m.group(4))))
calls.sort()
fds = {}  # descriptor -> position, for descriptors open on the file (the threads share them)
for _, call, args, result in calls:
    if call in ("openat", "open"):
        name = re.search(r'"((?:[^"\\]|\\.)*)"', args)
        if name and result >= 0:
            path = name.group(1)
            full = os.path.realpath(path) if os.path.isabs(path) else None
            if full is None:
                # Relative names are taken against the directory the run was started in.
                full = os.path.realpath(os.path.join(os.environ.get("RUN_DIR", "."), path))
            if full == wanted:
                fds[result] = 0
            else:
                fds.pop(result, None)
        continue
    key = int(args.split(",", 1)[0]) if args[:1].isdigit() else -1
    if key not in fds:
        continue
    if call == "close":
        del fds[key]
    elif call == "lseek" and result >= 0:
        fds[key] = result
    elif call == "read" and result > 0:
        print(fds[key], result)
        fds[key] += result
    elif call == "pread64" and result > 0:
        offset = int(args.rsplit(",", 1)[1])
        print(offset, result)
