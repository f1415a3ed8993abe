#!/usr/bin/env python3
"""The layers' calls against the layer graph that CMakeLists.txt declares (--graph, the file the
build writes): every symbol a layer's objects leave undefined and another layer defines belongs
to a layer it may use. The link check lets a layer reach what its layers use in turn; this check
holds each layer to the ones it names. Symbols the host defines are the host interfaces of core/
(or, for the layers that name host/, the host's own), which the include check and the link check
keep apart; inline functions and templates compile into their caller and are not seen here."""
import argparse
import subprocess
import sys

STRONG = set("TDBRG")  # code, data, zeroed data, constants, small data: defined once


def symbols(nm, paths):
    """The symbols the objects define (strongly) and those they leave undefined."""
    defined, undefined = set(), set()
    out = subprocess.run([nm, "-P", *paths], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or line.endswith(":"):
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind in STRONG:
            defined.add(name)
    return defined, undefined - defined


def demangle(name):
    try:
        return subprocess.run(["c++filt", name], capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return name


def read_uses(path):
    uses = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if words and words[0] == "layer":
                uses[words[1]] = set(words[2:])
    return uses


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--graph", required=True, help="the layer graph that the build writes")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--layer", action="append", default=[], metavar="NAME=FILE,...",
                        help="a layer and its archive or object files")
    parser.add_argument("--host", action="append", default=[], metavar="FILE", help="an archive of the host")
    args = parser.parse_args()
    uses = read_uses(args.graph)

    owner, undefined = {}, {}
    for given in args.layer:
        layer, _, files = given.partition("=")
        defined, undefined[layer] = symbols(args.nm, [f for f in files.split(",") if f])
        for name in defined:
            owner.setdefault(name, layer)
    for archive in args.host:
        for name in symbols(args.nm, [archive])[0]:
            owner.setdefault(name, "host")

    faults = []
    for layer in sorted(undefined):
        if layer not in uses:
            faults.append(f"{layer}/ is no layer of the graph")
            continue
        wrong = {}
        for name in undefined[layer]:
            target = owner.get(name)
            if target not in (None, "host", layer) and target not in uses[layer]:
                wrong.setdefault(target, name)
        for target, name in sorted(wrong.items()):
            faults.append(f"{layer}/ calls {target}/ ({demangle(name)}): it may use only {sorted(uses[layer])}"
                          f" (VANDREL_USES_{layer} in CMakeLists.txt)")
    for fault in faults:
        print(fault)
    print(f"{0 if faults else 1} passed, {1 if faults else 0} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
