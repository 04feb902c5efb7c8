#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Checks of scripts/release-manifest.py that need no release: which
licenses of Debian's copyright file for musl it finds for the files a
binary links.

    release_manifest_test.py
"""

import importlib.util
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# case_report.py, in the tests' runner folder.
sys.path[:0] = [os.path.join(HERE, os.pardir, "runner")]
import case_report  # noqa: E402


def release_manifest():
    """The checkout's release-manifest.py (under scripts/), as a module."""
    scripts = os.path.join(HERE, os.pardir, os.pardir, "scripts")
    path = next(os.path.join(folder, "release-manifest.py")
                for folder, _, names in os.walk(scripts) if "release-manifest.py" in names)
    found = importlib.util.spec_from_file_location("release_manifest", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


MANIFEST = release_manifest()


class MuslLicenses(unittest.TestCase):
    def test_musl_licenses_follow_debians_copyright_file(self):
        copyright_text = """\
Upstream-Name: musl

Files: *
License: MIT

Files: crt/*
License: public-domain
 Use them as you will.

Files: src/regex/reg*
       src/string/arm/memcpy.S
License: BSD-2-clause

Files: src/*/mips64/*
License: BSD-3-clause

Files: src/math/expl.c
License: ISC

License: MIT
 Permission is hereby granted.
"""
        for label, linked, arch, expected, extracted in [
            ("a member of no particular paragraph", [("member", "strlen.lo")], "arm",
             "MIT", {}),
            ("an architecture's own file", [("member", "memcpy.lo")], "arm",
             "BSD-2-Clause", {}),
            ("the same member where that architecture has none", [("member", "memcpy.lo")],
             "x86_64", "MIT", {}),
            ("a pattern over every folder of another architecture",
             [("member", "memcpy.lo")], "mips64", "BSD-3-Clause", {}),
            ("a pattern with a wildcard in the name", [("member", "regcomp.lo")], "x86_64",
             "BSD-2-Clause", {}),
            ("a generic file named alone", [("member", "expl.lo")], "aarch64", "ISC", {}),
            ("start files, whose license is the copyright file's own",
             [("start", "crti.o"), ("start", "rcrt1.o")], "arm", "LicenseRef-musl-public-domain",
             {"LicenseRef-musl-public-domain": "Use them as you will."}),
            ("several, MIT first", [("member", "strlen.lo"), ("member", "memcpy.lo"),
                                    ("start", "crti.o")], "arm",
             "MIT AND BSD-2-Clause AND LicenseRef-musl-public-domain",
             {"LicenseRef-musl-public-domain": "Use them as you will."}),
        ]:
            with self.subTest(label):
                found, texts = MANIFEST.musl_licenses(copyright_text, linked, arch)
                self.assertEqual((MANIFEST.license_expression(found), texts),
                                 (expected, extracted))



if __name__ == "__main__":
    case_report.main()
