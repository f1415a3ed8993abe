#!/usr/bin/env python3
"""Writes a program's manual page from its own help, so that the two cannot disagree.

    make_man.py vandrel PROGRAM OUTPUT        vandrel(1): --help and "help VERB" of every verb
    make_man.py file-vandrel PROGRAM OUTPUT   file-vandrel(1): --help

The help texts follow a few layout rules that this script relies on: a "usage:" block first,
whose further lines are indented; paragraphs of unindented lines; options as lines indented by
two spaces whose first word starts with "-", their text after two or more spaces and continued
on lines indented deeper (keys of a command table likewise: "  r     recover ..."); other
lines indented by two spaces are shown line by line.
"""
import os
import re
import subprocess
import sys

NAMES = {
    "vandrel": "recover erased files from FAT, exFAT and HPFS volumes on the command line",
    "file-vandrel": "recover erased files from FAT, exFAT and HPFS volumes in a desktop window",
}


DESCRIPTIONS = {
    "vandrel": "vandrel scans a FAT12, FAT16, FAT32, exFAT or HPFS volume (an image, a partition or a block device) "
               "for erased files, lists them, shows their first bytes, recovers them to another medium, searches "
               "the free space of a FAT volume for a text, and clears erased files so that nobody can recover "
               "them. It never writes to the volume it reads, except to clear, and then only to free sectors.",
}


def run(program, *args):
    # The English help, whatever the locale of the build: file-vandrel's follows the locale.
    env = {k: v for k, v in os.environ.items() if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")}
    env["LC_ALL"] = "C.UTF-8"
    return subprocess.run([program, *args], check=True, capture_output=True, text=True, env=env).stdout


def escape(text):
    """Text as roff shows it literally; options in bold."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = re.sub(r"(?<![\w\\-])((?:\\-){1,2}[a-z](?:[a-z]|\\-)*)", r"\\fB\1\\fR", text)
    return "\\&" + text if text[:1] in (".", "'") else text


def is_item(line):
    """An option, or a key of a command table: a tag indented by two spaces, then its text."""
    return re.match(r"  -\S", line) or re.match(r"  \S+(?: \S+)*\s{2,}\S", line)


def blocks(text):
    """The help split into ("usage", lines), ("para", text), ("options", [(tag, text)]) and
    ("verbatim", lines) blocks."""
    lines = text.rstrip("\n").split("\n")
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("usage:"):
            usage = [line[len("usage:"):].strip()]
            i += 1
            while i < len(lines) and lines[i].startswith(" ") and lines[i].strip():
                usage.append(lines[i].strip())
                i += 1
            out.append(("usage", usage))
        elif not line.startswith(" "):
            para = []
            while i < len(lines) and lines[i].strip() and not lines[i].startswith(" "):
                para.append(lines[i].strip())
                i += 1
            out.append(("para", "\n".join(para)))
        elif is_item(line):
            options = []
            while i < len(lines) and is_item(lines[i]):
                m = re.match(r"  (\S+(?: \S+)*?)(?:\s{2,}(.*))?$", lines[i])
                tag, body = m.group(1), [m.group(2) or ""]
                i += 1
                while i < len(lines) and lines[i].startswith("   ") and lines[i].strip():
                    body.append(lines[i].strip())
                    i += 1
                options.append((tag, " ".join(b for b in body if b)))
            out.append(("options", options))
        else:
            verbatim = []
            while i < len(lines) and lines[i].startswith("  ") and not is_item(lines[i]):
                verbatim.append(lines[i][2:])
                i += 1
            out.append(("verbatim", verbatim))
    return out


def usages(usage_lines):
    """The synopses of a usage block: a line that starts with the program's name begins one."""
    synopses = []
    for line in usage_lines:
        if not synopses or re.match(r"[a-z-]+ ", line) and not line.startswith("["):
            synopses.append(line)
        else:
            synopses[-1] += " " + line
    return synopses


def synopsis(line):
    """A synopsis in fill mode: the command in bold, no break inside brackets."""
    command, _, rest = line.partition(" ")
    words = rest.split(" ")
    # "vandrel scan": the verb is part of the command.
    if words and re.fullmatch(r"[a-z]+", words[0]):
        command += " " + words.pop(0)
    # A space inside the innermost brackets does not break; "\0" holds its place.
    rest = " ".join(words)
    kept, opened = "", []
    for at, ch in enumerate(rest):
        if ch in "[(":
            opened.append(at)
        elif ch in "])" and opened:
            start = opened.pop()
            group = rest[start + 1 : at]
            if "[" not in group and "(" not in group:
                kept = kept[: start + 1] + group.replace(" ", "\0")
        kept += ch if len(kept) == at else ""
    return ".PP\n\\fB%s\\fR %s" % (escape(command), escape(kept).replace("\0", "\\ "))


def render(parts, keep_lines=False):
    """The blocks in roff; keep_lines breaks a paragraph where the help breaks it."""
    out = []
    for kind, value in parts:
        if kind == "para":
            join = "\n.br\n" if keep_lines else "\n"
            out.append(".PP\n" + join.join(escape(line) for line in value.split("\n")))
        elif kind == "options":
            for tag, body in value:
                out.append(".TP\n\\fB%s\\fR\n%s" % (escape(tag).replace("\\fB", "").replace("\\fR", ""), escape(body)))
        elif kind == "verbatim":
            # Line by line, but filled, so that a long line wraps.
            out.append(".PP\n.RS\n.ad l\n" + "\n.br\n".join(escape(v) for v in value) + "\n.ad\n.RE")
    return "\n".join(out)


def exit_status(text):
    """ "Exit status: 0 ...; 1 ...; 2 ..." as a list of statuses."""
    items = re.split(r";\s+(?=\d\s)", " ".join(text[len("Exit status:"):].split()))
    return "\n".join(".TP\n.B %s\n%s" % (item[0], escape(item[2:].strip().rstrip("."))) for item in items)


def header(name, version):
    return ('.\\" Made by packaging/make_man.py from the help of %s; do not edit.\n'
            '.TH %s 1 "" "%s" "User Commands"\n.SH NAME\n%s \\- %s'
            % (name, name.upper(), escape(version), escape(name), escape(NAMES[name])))


def vandrel_page(program):
    version = run(program, "--version").strip()
    top = run(program, "--help")
    top_parts = blocks(top)
    verbs = []
    for line in top_parts[0][1][1:]:
        m = re.match(r"([a-z]+) ", line)
        if m and m.group(1) not in verbs:
            verbs.append(m.group(1))
    # Every help ends with the same common part: the one after the command's usage block.
    common = top[top.index("\n\n"):]
    page = [header("vandrel", version), ".SH SYNOPSIS\n.nh\n.ad l"]
    verb_sections = []
    for verb in verbs:
        text = run(program, "help", verb)
        if not text.endswith(common):
            sys.exit("make_man.py: vandrel help %s does not end with the common part of vandrel --help" % verb)
        parts = blocks(text[: -len(common)])
        page += [synopsis(s) for s in usages(parts[0][1])]
        verb_sections.append(".SS %s\n%s" % (verb, render(parts[1:])))
    # After the usage: its summary lines, then the text common to every help.
    summary, general = top_parts[1:2], top_parts[2:]
    page.append(".ad\n.hy\n.SH DESCRIPTION")
    page.append(".PP\n" + escape(DESCRIPTIONS["vandrel"]))
    page.append(render(summary, keep_lines=True))
    page.append(render([p for p in general if p[0] != "para" or not p[1].startswith(("Exit status:", "Names:"))]))
    page.append(".SH VERBS")
    page += verb_sections
    for kind, value in general:
        if kind == "para" and value.startswith("Exit status:"):
            page += [".SH EXIT STATUS", exit_status(value)]
        elif kind == "para" and value.startswith("Names:"):
            names = value[len("Names:"):].strip()
            page += [".SH NAMES", render([("para", names[:1].upper() + names[1:])])]
    page.append(".SH SEE ALSO\n.BR file\\-vandrel (1)")
    return "\n".join(page) + "\n"


def desktop_page(program):
    version = run(program, "--version").strip()
    parts = blocks(run(program, "--help"))
    page = [header("file-vandrel", version), ".SH SYNOPSIS\n.nh\n.ad l"]
    page += [synopsis(s) for s in usages(parts[0][1])]
    page.append(".ad\n.hy")
    rest = parts[1:]
    description = [p for p in rest if p[0] == "para" and not p[1].startswith("Exit status:")]
    page += [".SH DESCRIPTION", render(description), ".SH OPTIONS", render([p for p in rest if p[0] == "options"])]
    for kind, value in rest:
        if kind == "para" and value.startswith("Exit status:"):
            page += [".SH EXIT STATUS", exit_status(value)]
    page.append(".SH SEE ALSO\n.BR vandrel (1)")
    return "\n".join(page) + "\n"


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in NAMES:
        sys.exit(__doc__)
    name, program, output = sys.argv[1:]
    page = vandrel_page(program) if name == "vandrel" else desktop_page(program)
    with open(output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
