#!/usr/bin/env python3
"""The usage that the README shows, vandrel help, the options the command accepts and the
manual pages agree:
    check_docs.py VANDREL SOURCE_DIR MANPAGE...
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"--[a-z][a-z-]*")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True)


def main():
    vandrel, source_dir, pages = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = []
    top = run(vandrel, "--help").stdout
    usage = top[: top.index("\n\n") + 1]
    usage_lines = usage.splitlines()

    # The README shows the usage exactly as vandrel --help prints it.
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    if "```\n" + usage + "```" not in readme:
        failures.append("README.md does not show the usage of vandrel --help as it is:\n" + usage)

    # Each verb's usage in vandrel --help names the options of its own help's usage.
    common = set(OPTION.findall(next(l for l in usage_lines if l.startswith("common options:"))))
    verbs = {}
    current = None
    for line in usage_lines[1:]:
        m = re.match(r"  ([a-z]+) ", line)
        if m:
            current = m.group(1)
        elif not line.startswith("   "):
            current = None
        if current:
            verbs.setdefault(current, set()).update(OPTION.findall(line))
    if sorted(verbs) != sorted(["drives", "scan", "view", "recover", "clear", "search"]):
        failures.append("vandrel --help lists the verbs %s" % sorted(verbs))
    for verb, options in verbs.items():
        text = run(vandrel, "help", verb).stdout
        own = set(OPTION.findall(text[: text.index("\n\n")]))
        if own | common != options | common:
            failures.append("vandrel help %s names %s, vandrel --help %s" % (verb, sorted(own - options), sorted(options - own)))
        # Every option of the verb's usage is explained in its help or the common part.
        for option in own - common:
            if text.count(option) < 2 and option not in ("--all", "--to", "--to-dir"):
                failures.append("vandrel help %s does not explain %s" % (verb, option))

    # The options vandrel accepts are the ones its help names.
    with open(os.path.join(source_dir, "cli", "main.cpp"), encoding="utf-8") as f:
        parser = f.read()
    accepted = set()
    for name in ("kValueOptions", "kFlags"):
        m = re.search(name + r"\s*=\s*\{(.*?)\};", parser, re.S)
        accepted.update(OPTION.findall(m.group(1)) if m else [])
    named = set(OPTION.findall(top))
    if not accepted or accepted != named:
        failures.append("vandrel accepts %s that its help does not name; the help names %s that it does not accept"
                        % (sorted(accepted - named), sorted(named - accepted)))
    for option in sorted(named - {"--version"}):
        r = run(vandrel, option, "x", "--version")
        if r.returncode != 0:
            failures.append("vandrel does not accept %s: %s" % (option, r.stderr.strip()))

    # The manual pages render without a warning, as lintian renders them, and vandrel(1) has
    # every verb and option.
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    for page in pages:
        r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                           capture_output=True, text=True, env=env)
        if r.returncode != 0 or r.stderr:
            failures.append("man %s: %s" % (page, r.stderr.strip() or r.returncode))
        if os.path.basename(page) == "vandrel.1":
            with open(page, encoding="utf-8") as f:
                roff = f.read().replace("\\-", "-")
            for verb in verbs:
                if ".SS %s\n" % verb not in roff:
                    failures.append("vandrel.1 has no section for %s" % verb)
            for option in named:
                if option not in roff:
                    failures.append("vandrel.1 does not name %s" % option)
            for section in ("SYNOPSIS", "EXIT STATUS", "NAMES"):
                if ".SH %s\n" % section not in roff:
                    failures.append("vandrel.1 has no %s" % section)

    for failure in failures:
        print("FAIL:", failure)
    print("%d disagreements" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
