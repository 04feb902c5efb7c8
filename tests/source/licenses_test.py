#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The licences of the checkout: reuse lint as one case, and each file's
copyright and licence, as reuse spdx lists them, as one case a file.

    licenses_test.py --root CHECKOUT
"""

import argparse
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "runner"))
import case_report  # noqa: E402 - tests/runner/case_report.py

ROOT = None
UNKNOWN = ("NONE", "NOASSERTION")


def spdx_files(text):
    """{file: {key: [values]}} of the files of an SPDX tag-value document."""
    files = {}
    current = None
    for line in text.splitlines():
        key, _, value = line.partition(": ")
        if key == "FileName":
            current = files.setdefault(value[2:] if value.startswith("./") else value, {})
        elif current is not None and key in ("LicenseInfoInFile", "FileCopyrightText"):
            current.setdefault(key, []).append(value)
    return files


class Licenses(unittest.TestCase):
    def test_reuse_lint(self):
        run = subprocess.run(["reuse", "lint"], cwd=ROOT, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        self.assertEqual(run.returncode, 0, run.stdout.decode(errors="replace"))

    def test_each_file_has_a_copyright_and_a_licence(self):
        run = subprocess.run(["reuse", "spdx"], cwd=ROOT, stdout=subprocess.PIPE, check=True)
        files = spdx_files(run.stdout.decode())
        self.assertTrue(files, "reuse spdx lists no file")
        for name, keys in sorted(files.items()):
            with self.subTest(name):
                missing = [what for key, what in (("LicenseInfoInFile", "licence"),
                                                  ("FileCopyrightText", "copyright"))
                           if not [v for v in keys.get(key, []) if v not in UNKNOWN]]
                self.assertEqual(missing, [], "%s: no %s" % (name, " and no ".join(missing)))


def main():
    global ROOT
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--root", required=True)
    options, rest = parser.parse_known_args()
    ROOT = options.root
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
