#!/usr/bin/env python3
"""Times commands over repeated runs, the commands taking turns, and prints the median and best
wall time of each in seconds, one line per command in the order given.
   timed.py [--runs N] [--cold FILE] CMD [ARG...] [::: CMD [ARG...]]...
With --cold, FILE's pages are dropped from the page cache before every run (after a sync), so
that each run reads it from the disk."""
import os
import statistics
import subprocess
import sys
import time


def drop_from_cache(path):
    os.sync()
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def main(argv):
    runs, cold = 7, None
    while argv and argv[0].startswith("--"):
        if argv[0] == "--runs":
            runs = int(argv[1])
        elif argv[0] == "--cold":
            cold = argv[1]
        else:
            sys.exit("unknown option " + argv[0])
        argv = argv[2:]
    commands, current = [], []
    for arg in argv + [":::"]:
        if arg == ":::":
            if current:
                commands.append(current)
            current = []
        else:
            current.append(arg)
    times = [[] for _ in commands]
    for _ in range(runs):
        for i, command in enumerate(commands):
            if cold:
                drop_from_cache(cold)
            start = time.perf_counter()
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times[i].append(time.perf_counter() - start)
    for t in times:
        print("%.4f %.4f" % (statistics.median(t), min(t)))


if __name__ == "__main__":
    main(sys.argv[1:])
