#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The layout of the C++ sources: each file of the checkout's git index
(*.cpp, *.h) as clang-format lays it out with the repository's
.clang-format, one case a file.

    layout_test.py --root CHECKOUT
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


class Layout(unittest.TestCase):
    def test_each_cpp_file_is_laid_out_by_clang_format(self):
        files = subprocess.run(["git", "ls-files", "-z", "*.cpp", "*.h"], cwd=ROOT,
                               stdout=subprocess.PIPE, check=True).stdout.split(b"\0")
        files = [f.decode() for f in files if f]
        self.assertTrue(files, "git lists no C++ file in %s" % ROOT)
        for name in files:
            with self.subTest(name):
                run = subprocess.run(["clang-format", "--dry-run", "--Werror", name], cwd=ROOT,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(run.returncode, 0, run.stdout.decode(errors="replace"))


def main():
    global ROOT
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--root", required=True)
    options, rest = parser.parse_known_args()
    ROOT = options.root
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
