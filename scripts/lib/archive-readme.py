#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Prints the README of one of the release's archives, cut from the marked
parts of README.md: the Linux archives' README.md (Markdown) or the Windows
zip's README.txt (plain text, UTF-8 with a byte order mark; line ends are
the packer's business), each opening with its archive and what it is for
(a Linux machine's, as cmake/linux-machines.txt says it).

README.md marks what it shares with the archives on lines of their own:

    <!-- ship: linux windows -->   a part shown in README.md and shipped to
    ...                            the archives named
    <!-- /ship -->

    <!-- ship-hidden: windows      a part for the archives named alone,
    ...                            hidden in README.md
    -->

The parts follow one another in README.md's order; any other comment inside
them is left out.

    archive-readme.py linux MACHINE README.md
    archive-readme.py windows README.md
"""

import os
import re
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import linux_machines  # noqa: E402 - scripts/lib/linux_machines.py

TARGETS = ["linux", "windows"]
# The Linux archive that README.md's Linux parts name, and the machine the
# shipped README names in its place.
LINUX_EXAMPLE = "qrbmp-linux-x86_64"
# What the zip is for, as README.md's table of the archives says it; each
# Linux archive's is its line's in cmake/linux-machines.txt.
WINDOWS_FOR = "64-bit Windows, Vista and later"

START = re.compile(r"<!-- ship: ([a-z ]+) -->")
START_HIDDEN = re.compile(r"<!-- ship-hidden: ([a-z ]+)")
END = "<!-- /ship -->"
END_HIDDEN = "-->"
COMMENT = re.compile(r"<!--.*?-->\n?", re.S)


class MarkError(Exception):
    pass


def parts(text, target):
    """The text of each part of TEXT (README.md) shipped to TARGET, in
    order, its other comments left out."""
    found = []
    part = None  # the lines of the part being read, or None outside one
    keep = False
    end = None
    for number, line in enumerate(text.splitlines(), 1):
        start = START.fullmatch(line) or START_HIDDEN.fullmatch(line)
        if part is None:
            if start:
                targets = start.group(1).split()
                unknown = sorted(set(targets) - set(TARGETS))
                if unknown or not targets:
                    raise MarkError("line %d names no archive or an unknown one: %s"
                                    % (number, " ".join(unknown)))
                part, keep = [], target in targets
                end = END if START.fullmatch(line) else END_HIDDEN
            elif line == END:
                raise MarkError("line %d ends no part" % number)
            continue
        if start:
            raise MarkError("line %d starts a part inside another" % number)
        if line == end:
            if keep:
                found.append(COMMENT.sub("", "\n".join(part) + "\n").strip("\n"))
            part = None
        else:
            part.append(line)
    if part is not None:
        raise MarkError("the last part has no end (%r)" % end)
    return [text for text in found if text]


def first_line(archive, what_for):
    """The sentence that opens an archive's README: which archive it is,
    and for what machine."""
    return textwrap.fill("This is %s, qrbmp for %s." % (archive, what_for), 78,
                         break_on_hyphens=False) + "\n\n"


def linux_readme(text, machine):
    machines = linux_machines.read()
    if machine not in machines:
        raise MarkError("no machine %s in %s" % (machine, linux_machines.LIST))
    body = re.sub(r"\n{3,}", "\n\n", "\n\n".join(parts(text, "linux")))
    body = body.replace(LINUX_EXAMPLE, "qrbmp-linux-" + machine)
    return "# qrbmp for Linux (%s)\n\n%s%s\n" % (
        machine, first_line("qrbmp-linux-" + machine, machines[machine].description), body)


# A code span: a run of backticks, the code, and a run of as many
# backticks; within a paragraph, so across its line ends.
CODE_SPAN = re.compile(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", re.S)


LIST_ITEM = re.compile(r" *(?:[-*]|\d+\.) ")


def inline_text(text):
    """Markdown text (a paragraph, a heading or a table's cell) as plain
    text: no code marks, no emphasis, a link's text without its target. A
    code span keeps its code as it stands, but in double quotes where it
    starts or ends with a space, which would be lost beside the text around
    it. The code spans are found first, over the whole paragraph, so that
    no mark inside one counts as a mark and no text between two as code."""
    codes = []

    def keep(match):
        code = match.group(2)
        codes.append('"%s"' % code if code != code.strip(" ") else code)
        return "\0%d\0" % (len(codes) - 1)

    text = CODE_SPAN.sub(keep, text)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\1", text)
    return re.sub(r"\0(\d+)\0", lambda match: codes[int(match.group(1))], text)


def table_text(rows):
    cells = [[inline_text(cell.strip()) for cell in row.strip().strip("|").split("|")]
             for row in rows if not re.fullmatch(r"\|[-:| ]+\|", row.strip())]
    widths = [max(len(row[column]) for row in cells) for column in range(len(cells[0]))]
    lines = ["  " + "   ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
             for row in cells]
    lines.insert(1, "  " + "   ".join("-" * width for width in widths))
    return lines


def plain_text(markdown):
    """The Markdown of the shipped parts as plain text: headings
    underlined, code indented, tables in columns."""
    out = []
    lines = markdown.splitlines()
    index = 0
    while index < len(lines):
        line = lines[index]
        heading = re.fullmatch(r"(#{1,3}) (.*)", line)
        fence = re.fullmatch(r"( *)```\w*", line)
        if heading:
            title = inline_text(heading.group(2))
            out += [title, {1: "=", 2: "-", 3: "~"}[len(heading.group(1))] * len(title)]
        elif fence:
            index += 1
            while lines[index].strip() != "```":
                out.append("    " + lines[index] if lines[index] else "")
                index += 1
        elif line.startswith("|"):
            rows = []
            while index < len(lines) and lines[index].startswith("|"):
                rows.append(lines[index])
                index += 1
            out += table_text(rows)
            continue
        elif line:
            paragraph = []
            # A paragraph, or a list item: a code span ends inside one.
            while index < len(lines) and lines[index] and not (
                    re.fullmatch(r"(#{1,3}) (.*)|( *)```\w*", lines[index])
                    or lines[index].startswith("|")
                    or (paragraph and LIST_ITEM.match(lines[index]))):
                paragraph.append(lines[index])
                index += 1
            out += inline_text("\n".join(paragraph)).split("\n")
            continue
        else:
            out.append(line)
        index += 1
    return re.sub(r"\n{3,}", "\n\n", "\n".join(out))


def windows_readme(text):
    """README.txt, UTF-8 with a byte order mark: Notepad before Windows 10
    1903 reads a text without one in the ANSI code page, which would garble
    the texts beyond ASCII that it shows to be typed."""
    body = plain_text("\n\n".join(parts(text, "windows")))
    return "\ufeffqrbmp for Windows\n=================\n\n%s%s\n" % (
        first_line("qrbmp-windows-x64", WINDOWS_FOR), body)


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "linux":
        make = lambda text: linux_readme(text, arguments[1])
    elif len(arguments) == 2 and arguments[0] == "windows":
        make = windows_readme
    else:
        sys.stderr.write("usage: archive-readme.py linux MACHINE README.md\n"
                         "       archive-readme.py windows README.md\n")
        return 2
    with open(arguments[-1], encoding="utf-8") as f:
        text = f.read()
    try:
        readme = make(text)
    except MarkError as error:
        sys.stderr.write("%s: %s\n" % (arguments[-1], error))
        return 1
    sys.stdout.buffer.write(readme.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
