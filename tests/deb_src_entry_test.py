#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""scripts/deb-src-entry.sh makes the deb-src entry for Debian bookworm main
from the configured deb entry that serves it, and fails with a message when
none does. Each case lays out its own apt folder in a fresh folder.

    deb_src_entry_test.py --script scripts/deb-src-entry.sh
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = None

KEY = """\
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD9K7UgrTSpmy9Ty7mU
 =kw8V
 -----END PGP PUBLIC KEY BLOCK-----"""


def entry(uris, signed_by=None):
    lines = ["Types: deb-src", "URIs: " + uris, "Suites: bookworm", "Components: main"]
    return "\n".join(lines + ([signed_by] if signed_by else [])) + "\n"


CASES = [
    ("deb822 with bookworm-updates beside bookworm, and the security archive", {
        "sources.list.d/debian.sources": """\
            Types: deb
            # a comment inside the stanza
            URIs: http://mirror.example/debian
            Suites: bookworm bookworm-updates
            Components: main
            Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

            Types: deb
            URIs: http://mirror.example/debian-security
            Suites: bookworm-security
            Components: main
            Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
            """,
    }, entry("http://mirror.example/debian",
             "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg")),
    ("deb822: a disabled stanza, then one with two URIs and its key inline", {
        "sources.list.d/mirrors.sources": """\
            Types: deb
            URIs: http://old.example/debian
            Suites: bookworm
            Components: main
            Enabled: no

            types: deb deb-src
            URIs: http://one.example/debian
             http://two.example/debian
            Suites: bookworm
            Components: main contrib
            %s
            """ % KEY.replace("\n", "\n            "),
    }, entry("http://one.example/debian http://two.example/debian", KEY)),
    ("one-line entries: comments, deb-src, another suite, options in brackets", {
        "sources.list": """\
            # deb http://commented.example/debian bookworm main
            deb-src http://src.example/debian bookworm main
            deb http://mirror.example/debian bookworm-updates main
            deb [ arch=amd64 signed-by=/etc/apt/keyrings/mirror.gpg ] http://mirror.example/debian bookworm contrib main # trailing
            """,
    }, entry("http://mirror.example/debian", "Signed-By: /etc/apt/keyrings/mirror.gpg")),
    ("sources.list is read before sources.list.d, and a .list file like it", {
        "sources.list": "deb http://first.example/debian bookworm main\n",
        "sources.list.d/a.sources": "Types: deb\nURIs: http://second.example/debian\n"
                                    "Suites: bookworm\nComponents: main\n",
    }, entry("http://first.example/debian")),
    ("sources.list.d in name order, .list and .sources together", {
        "sources.list.d/b.sources": "Types: deb\nURIs: http://b.example/debian\n"
                                    "Suites: bookworm\nComponents: main\n",
        "sources.list.d/a.list": "deb [signed-by=/k.gpg] http://a.example/debian bookworm main\n",
        "sources.list.d/c.list.disabled": "deb http://c.example/debian bookworm main\n",
    }, entry("http://a.example/debian", "Signed-By: /k.gpg")),
    ("only other suites and components", {
        "sources.list": "deb http://mirror.example/debian-security bookworm-security main\n"
                        "deb http://other.example/apt bookworm stable\n",
        "sources.list.d/vendor.sources": "Types: deb\nURIs: http://vendor.example/apt\n"
                                         "Suites: nodistro\nComponents: main\n",
    }, None),
    ("no sources at all", {}, None),
]


class DebSrcEntry(unittest.TestCase):
    def run_script(self, files):
        folder = tempfile.mkdtemp(prefix="qrbmp-apt-")
        self.addCleanup(shutil.rmtree, folder)
        os.mkdir(os.path.join(folder, "sources.list.d"))
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(textwrap.dedent(text))
        return subprocess.run(["bash", SCRIPT, folder], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))

    def test_entry_comes_from_the_configured_source(self):
        for label, files, expected in CASES:
            with self.subTest(label):
                result = self.run_script(files)
                if expected is None:
                    self.assertEqual((result.returncode, result.stdout), (1, b""))
                    self.assertIn(b"No enabled deb entry for Debian bookworm main", result.stderr)
                else:
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(result.stdout.decode(), expected)


def main():
    global SCRIPT
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--script", required=True)
    options, rest = parser.parse_known_args()
    SCRIPT = options.script
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
