#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The documents of the source: every relative link of every Markdown file
resolves, and the archives' READMEs that scripts/lib/archive-readme.py cuts
from README.md hold the parts marked for them, in their form, and nothing
of the marks (release_test.py checks the READMEs shipped).

    docs_test.py --source CHECKOUT
"""

import argparse
import importlib.util
import os
import re
import subprocess
import sys
import tempfile
import unittest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(TESTS, "runner")]
import case_report  # noqa: E402 - tests/runner/case_report.py

SOURCE = None
MACHINES = None

# Inline links and pictures, and reference definitions; code is taken out
# first, since a link there is no link.
LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)"
                  r"|^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)", re.M)
CODE = re.compile(r"^ {0,3}```.*?^ {0,3}```|`[^`\n]*`", re.M | re.S)


def markdown_files(top):
    """The Markdown files under TOP, build folders and hidden ones aside."""
    for folder, folders, files in os.walk(top):
        folders[:] = sorted(name for name in folders
                            if not name.startswith((".", "build")) and name != "node_modules")
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def broken_links(path):
    """The relative links of the Markdown file at PATH whose target does not
    exist."""
    with open(path, encoding="utf-8") as f:
        text = CODE.sub("", f.read())
    broken = []
    for match in LINK.finditer(text):
        target = next(group for group in match.groups() if group)
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
            continue
        file = target.split("#", 1)[0]
        if file and not os.path.exists(os.path.join(os.path.dirname(path), file)):
            broken.append(target)
    return broken


def load(name, path):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def markdown_code(text):
    """TEXT (Markdown outside fenced code) as [(is_code, text)]: a code span
    opens with a run of backticks and closes with the next run of as many,
    within its paragraph; a run without its match is text."""
    pieces, start, index = [], 0, 0
    while index < len(text):
        if text[index] != "`":
            index += 1
            continue
        run = re.match(r"`+", text[index:]).end()
        close = index + run
        while True:
            close = text.find("`" * run, close)
            if close < 0 or "\n\n" in text[index:close]:
                close = -1
                break
            if text[close + run:close + run + 1] != "`" and text[close - 1] != "`":
                break
            close = re.match(r"`+", text[close:]).end() + close
        if close < 0:
            index += run
            continue
        pieces += [(False, text[start:index]), (True, text[index + run:close])]
        index = start = close + run
    return pieces + [(False, text[start:])]


def markdown_words(markdown):
    """The words of Markdown as a reader of its plain text is to see them:
    the text of links and emphasis without their marks, table cells
    without the rules, fenced code as it stands, and a code span as its
    code, in double quotes where it starts or ends with a space (where plain
    text would lose that space)."""
    words = []
    blocks = re.split(r"^ *```\w*\n(.*?)^ *```$", markdown, flags=re.M | re.S)
    for number, block in enumerate(blocks):
        if number % 2:
            words += block.split()
            continue
        lines = []
        for line in block.splitlines():
            if re.fullmatch(r"\|[-:| ]+\|", line.strip()):
                continue
            if line.startswith("|"):
                line = " ".join(cell.strip() for cell in line.strip().strip("|").split("|"))
            lines.append(re.sub(r"^#{1,6} ", "", line))
        shown = []
        for is_code, piece in markdown_code("\n".join(lines)):
            if is_code:
                shown.append('"%s"' % piece if piece != piece.strip(" ") else piece)
            else:
                piece = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", piece)
                shown.append(piece.replace("**", ""))
        words += "".join(shown).split()
    return words


def plain_words(text):
    """The words of README.txt, without the underlines of its headings and
    the rules of its tables."""
    return [word for line in text.splitlines()
            if not re.fullmatch(r"\s*(=+|-+|~+)(\s+-+)*\s*", line) for word in line.split()]


def first_paragraph(readme):
    """An archive's README as its title, its first paragraph where that
    names the archive ("This is qrbmp-...", else ""), and the rest."""
    title, _, rest = readme.lstrip("\ufeff").partition("\n\n")
    first, _, after = rest.partition("\n\n")
    if not first.startswith("This is qrbmp-"):
        return title, "", rest
    return title, first, after


def archive_readme(*arguments):
    return subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "lib", "archive-readme.py"),
                           *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True)


class Documents(unittest.TestCase):
    def test_every_relative_link_of_every_markdown_file_resolves(self):
        files = list(markdown_files(SOURCE))
        self.assertIn(os.path.join(SOURCE, "README.md"), files)
        for path in files:
            with self.subTest(os.path.relpath(path, SOURCE)):
                self.assertEqual(broken_links(path), [])

    def test_link_check_catches_a_missing_target(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "docs"))
            open(os.path.join(folder, "docs", "there.md"), "w").close()
            page = os.path.join(folder, "docs", "page.md")
            with open(page, "w") as f:
                f.write("[here](there.md#top), [up](../README.md), ![p](p.png), "
                        "[web](https://example.org/x), `[code](not-a-link.md)`\n\n"
                        "[ref]: missing.md\n")
            self.assertEqual(broken_links(page), ["../README.md", "p.png", "missing.md"])

    def test_archive_readmes_hold_the_parts_marked_for_them(self):
        readme = os.path.join(SOURCE, "README.md")
        # archive, arguments, headings it must hold, headings it must not,
        # text it must not hold
        for label, arguments, holds, lacks, absent in [
            ("Linux", ["linux", "armv6"],
             ["# qrbmp for Linux (armv6)", "## Quick start on Linux", "## Check your binary",
              "## Messages and exit statuses", "## What is inside"],
             ["Quick start on Windows", "## Download", "## For developers"],
             ["<!--", "-->", "qrbmp-linux-x86_64"]),
            ("Windows", ["windows"],
             ["qrbmp for Windows\n=================", "Quick start on Windows\n------",
              "Checking the download\n~~~~~~", "Messages and exit statuses\n------",
              "What is inside\n------"],
             ["Quick start on Linux", "Download\n", "For developers"],
             ["<!--", "-->", "`", "```", "](", "**", "\n#", "\n|"]),
        ]:
            with self.subTest(label):
                run = archive_readme(*arguments, readme)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                for text in holds:
                    self.assertIn(text, run.stdout)
                for text in lacks + absent:
                    self.assertNotIn(text, run.stdout)

    def test_archive_readmes_keep_every_word_code_and_quote_mark(self):
        # Each archive's README, after its first lines, holds the words of
        # the parts marked for it as README.md shows them: every code span,
        # command, number and quote mark, none added and none lost.
        module = load("archive_readme", os.path.join(SOURCE, "scripts", "lib",
                                                      "archive-readme.py"))
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            text = f.read()
        machine = next(iter(MACHINES))
        for label, arguments, target, convert in [
            ("Windows", ["windows"], "windows", plain_words),
            ("Linux", ["linux", machine], "linux", markdown_words),
        ]:
            with self.subTest(label):
                run = archive_readme(*arguments, os.path.join(SOURCE, "README.md"))
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                expected = markdown_words("\n\n".join(module.parts(text, target)))
                if target == "linux":
                    expected = [word.replace(module.LINUX_EXAMPLE, "qrbmp-linux-" + machine)
                                for word in expected]
                got = convert(first_paragraph(run.stdout)[2])
                first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
                             min(len(got), len(expected)))
                self.assertEqual(got, expected, "first difference at word %d: %r for %r" % (
                    first, got[first:first + 8], expected[first:first + 8]))

    def test_word_comparison_catches_a_lost_or_added_quote_mark(self):
        markdown = ("`status 0` means the picture was written, as `qr.bmp` beside\n"
                    "`qrbmp.exe`; digits and ` $%*+-./:` (up to 1,852)")
        expected = ["status", "0", "means", "the", "picture", "was", "written,", "as", "qr.bmp",
                    "beside", "qrbmp.exe;", "digits", "and", '"', '$%*+-./:"', "(up", "to",
                    "1,852)"]
        self.assertEqual(markdown_words(markdown), expected)
        for label, plain in [
            ("quotes around the text between two code spans",
             'status 0" means the picture was written, as "qr.bmp beside\nqrbmp.exe; digits '
             'and " $%*+-./:" (up to 1,852)'),
            ("the quotes of a code span that starts with a space lost",
             "status 0 means the picture was written, as qr.bmp beside\nqrbmp.exe; digits "
             "and  $%*+-./: (up to 1,852)"),
        ]:
            with self.subTest(label):
                self.assertNotEqual(plain_words(plain), expected)

    def test_archive_readmes_open_with_their_own_machine(self):
        # The title and the first paragraph name the archive and what it is
        # for, as README.md's table of the archives says it, and no other
        # archive's machine.
        module = load("archive_readme", os.path.join(SOURCE, "scripts", "lib",
                                                      "archive-readme.py"))
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            table = dict(re.findall(r"^\| `(qrbmp-[^`]+)` \| (.*) \|$", f.read(), re.M))
        archives = {"qrbmp-windows-x64": (["windows"], module.WINDOWS_FOR)}
        archives.update({"qrbmp-linux-" + name: (["linux", name], machine.description)
                         for name, machine in MACHINES.items()})
        for archive, (arguments, what_for) in archives.items():
            with self.subTest(archive):
                self.assertEqual(table.get(archive + (".zip" if "windows" in archive
                                                      else ".tar.gz")), what_for)
                run = archive_readme(*arguments, os.path.join(SOURCE, "README.md"))
                self.assertEqual(run.returncode, 0, run.stderr)
                title, first, rest = first_paragraph(run.stdout)
                opening = " ".join((title + " " + first).split())
                self.assertIn("This is %s, qrbmp for %s." % (archive, what_for), opening)
                for other, (other_arguments, other_for) in archives.items():
                    if other != archive:
                        self.assertNotIn(other_for, opening)
                        self.assertNotIn(other_arguments[-1], opening.replace(archive, ""))
                self.assertNotIn("It runs on", rest)

    def test_archive_readme_refuses_wrong_marks(self):
        for label, text, message in [
            ("a part without an end", "<!-- ship: linux -->\ntext\n", "has no end"),
            ("a part inside another", "<!-- ship: linux -->\n<!-- ship: windows -->\n"
             "<!-- /ship -->\n<!-- /ship -->\n", "inside another"),
            ("an unknown archive", "<!-- ship: linux macos -->\ntext\n<!-- /ship -->\n",
             "unknown one: macos"),
            ("an end without a part", "text\n<!-- /ship -->\n", "ends no part"),
        ]:
            with self.subTest(label), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "README.md")
                with open(path, "w") as f:
                    f.write(text)
                run = archive_readme("linux", "x86_64", path)
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertIn(message, run.stderr)


def main():
    global SOURCE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--source", required=True)
    options, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(options.source)
    global MACHINES
    MACHINES = load("linux_machines", os.path.join(SOURCE, "scripts", "lib",
                                                   "linux_machines.py")).read()
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
