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
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
