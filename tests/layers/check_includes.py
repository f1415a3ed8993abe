#!/usr/bin/env python3
"""The folders' include graph: each folder includes only the folders below it, so the graph has
no circle. Tests, fuzzers, benchmarks and scripts stand outside the layers."""
import os
import re
import sys

# What each folder may include, from the on-disk formats up to the front ends.
ALLOWED = {
    "formats": set(),
    "core": {"formats"},
    "fat": {"formats", "core"},
    "hpfs": {"formats", "core", "fat"},
    "engines": {"formats", "core", "fat", "hpfs"},
    "list": {"formats", "core"},
    "batch": {"formats", "core", "engines", "fat", "hpfs", "list"},
    "worker": {"formats", "core", "engines", "fat", "hpfs", "list", "batch"},
    "host": {"formats", "core"},
    "runner": {"formats", "core", "engines", "worker", "host"},
    "prompted": {"formats", "core", "engines", "fat", "list"},
    "cli": {"formats", "core", "engines", "fat", "hpfs", "list", "batch", "worker", "host", "runner", "prompted"},
    "ui": {"formats", "core", "list", "worker", "host", "runner", "resources"},
    "dialogs": {"formats", "core", "list", "host", "runner", "ui", "prompted", "resources"},
    "resources": set(),
}
OUTSIDE = {"tests", "fuzz", "bench", "scripts", "examples", "docs", "build", "build-asan"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"', re.M)


def edges(top):
    found = {}
    for folder in sorted(os.listdir(top)):
        path = os.path.join(top, folder)
        if not os.path.isdir(path) or folder.startswith(".") or folder in OUTSIDE or folder.startswith("build"):
            continue
        for root, _, files in os.walk(path):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                file = os.path.join(root, name)
                with open(file, encoding="utf-8", errors="replace") as f:
                    for target in INCLUDE.findall(f.read()):
                        if target != folder:
                            found.setdefault((folder, target), os.path.relpath(file, top))
    return found


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else "."
    faults = []
    for (folder, target), example in sorted(edges(top).items()):
        if folder not in ALLOWED:
            faults.append(f"{folder}/ is no layer of the program: add it to {__file__}")
        elif target not in ALLOWED[folder]:
            faults.append(f"{example} includes {target}/: {folder}/ may include only {sorted(ALLOWED[folder])}")
    for fault in faults:
        print(fault)
    print(f"{0 if faults else 1} passed, {1 if faults else 0} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
