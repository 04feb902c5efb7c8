#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Configuring for a system that has no platform layer stops with a clear
CMake error: UNIX systems other than Linux (the POSIX layer reads
/proc/self/exe) and a bare one. Each case names the system in a toolchain
file of its own and configures the project with the given compiler in a
fresh folder.

    configure_test.py --cmake cmake --source . --compiler g++
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "runner"))
import case_report  # noqa: E402 - tests/runner/case_report.py

CMAKE = None
SOURCE = None
COMPILER = None


class UnknownSystem(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qrbmp-configure-")
        self.addCleanup(shutil.rmtree, self.folder)

    def configure(self, system):
        toolchain = os.path.join(self.folder, system + ".cmake")
        with open(toolchain, "w") as f:
            f.write("set(CMAKE_SYSTEM_NAME %s)\nset(CMAKE_CXX_COMPILER %s)\n" % (system, COMPILER))
        return subprocess.run(
            [CMAKE, "-S", SOURCE, "-B", os.path.join(self.folder, "build-" + system),
             "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DBUILD_TESTING=OFF"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=dict(os.environ, LC_ALL="C"))

    def test_is_refused_with_a_clear_error(self):
        for system in ["FreeBSD", "Darwin", "Generic"]:
            with self.subTest(system):
                result = self.configure(system)
                output = " ".join(result.stdout.decode(errors="replace").split())
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("CMake Error", output)
                self.assertIn("qrbmp has no platform layer for %s" % system, output)


def main():
    global CMAKE, SOURCE, COMPILER
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--compiler", required=True)
    options, rest = parser.parse_known_args()
    CMAKE, SOURCE, COMPILER = options.cmake, options.source, options.compiler
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
