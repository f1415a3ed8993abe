#!/usr/bin/env python3
"""The folders' includes against the layer graph that CMakeLists.txt declares (passed as the
file the build writes, --graph): each folder includes only the layers it may use and the open
ones, and only a layer that may use the machine includes the operating system's headers. With
--page, the layer table of docs/ARCHITECTURE.md must show the same graph."""
import argparse
import os
import re
import sys

QUOTED = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"', re.M)
ANGLED = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)
# Headers of the standard library that reach the machine's files and threads themselves.
MACHINE_STD = {"filesystem", "fstream", "thread"}
MACHINE = "machine"


def read_graph(path):
    graph = {"open": set(), "outside": set(), "uses": {}}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "layer":
                graph["uses"][words[1]] = set(words[2:])
            else:
                graph[words[0]] = set(words[1:])
    return graph


def is_machine_header(name):
    """A header of the operating system (POSIX, Linux, its libraries) rather than of the C++
    standard library or of Qt."""
    if name.startswith("Q"):
        return False
    return "." in name or "/" in name or name in MACHINE_STD


def sources(top, graph):
    for folder in sorted(os.listdir(top)):
        path = os.path.join(top, folder)
        if not os.path.isdir(path) or folder.startswith((".", "build")) or folder in graph["outside"]:
            continue
        for root, _, files in os.walk(path):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    yield folder, os.path.join(root, name)


def include_faults(top, graph):
    uses, layers = graph["uses"], set(graph["uses"])
    faults, reported = [], set()
    for folder, file in sources(top, graph):
        rel = os.path.relpath(file, top)
        if folder not in layers:
            if folder not in reported:
                faults.append(f"{folder}/ holds code but is no layer: declare it in CMakeLists.txt (VANDREL_USES_{folder})")
                reported.add(folder)
            continue
        allowed = uses[folder] | graph["open"]
        with open(file, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in sorted(set(QUOTED.findall(text)) - {folder}):
            if target not in allowed and (folder, target) not in reported:
                faults.append(f"{rel} includes {target}/: {folder}/ may use only {sorted(allowed)} (VANDREL_USES_{folder})")
                reported.add((folder, target))
        if MACHINE not in uses[folder]:
            for header in sorted(h for h in set(ANGLED.findall(text)) if is_machine_header(h)):
                faults.append(f"{rel} includes <{header}>: {folder}/ reaches the machine only through the host interfaces")
    return faults


def page_table(path):
    """The layer table of the page: folder -> the layers its 'May use' column names."""
    rows, column = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else None
            if cells is None:
                column = None
            elif column is None and "May use" in cells:
                column = cells.index("May use")
            elif column is not None and not set(cells[0]) <= set("-: "):
                folder = re.fullmatch(r"`([a-z_]+)/`", cells[0])
                if folder:
                    used = set(re.findall(r"`([a-z_]+)/`", cells[column]))
                    if re.search(r"\bmachine\b", cells[column]):
                        used.add(MACHINE)
                    rows[folder.group(1)] = used
    return rows


def page_faults(path, graph):
    rows, uses = page_table(path), graph["uses"]
    name = os.path.basename(path)
    if not rows:
        return [f"{name} has no table with a 'May use' column"]
    faults = []
    for layer in sorted(set(uses) | set(rows)):
        if layer not in rows:
            faults.append(f"{name}: the layer table has no row for {layer}/")
        elif layer not in uses:
            faults.append(f"{name}: the layer table shows {layer}/, which CMakeLists.txt does not declare")
        elif rows[layer] != uses[layer]:
            faults.append(f"{name}: {layer}/ may use {sorted(uses[layer])} by CMakeLists.txt, the page says {sorted(rows[layer])}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--graph", required=True, help="the layer graph that the build writes")
    parser.add_argument("--page", help="the architecture page whose layer table must match the graph")
    parser.add_argument("top", nargs="?", default=".", help="the source tree")
    args = parser.parse_args()
    graph = read_graph(args.graph)
    faults = include_faults(args.top, graph)
    if args.page:
        faults += page_faults(args.page, graph)
    for fault in faults:
        print(fault)
    print(f"{0 if faults else 1} passed, {1 if faults else 0} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
