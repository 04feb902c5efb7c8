#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Checks of a Windows release made by scripts/build-windows.sh in a clean
checkout: SHA256SUMS covers the exe and both zips; the binary zip holds the
exe, README.md, LICENSE, libqrencode's license text from its tarball and a
notice naming the library, its holders (as the tarball's README names
them), its license and its source; the source zip holds the commit's files
and the tarball whose SHA-256 the build checks; every entry in name order
with the commit's date, a plain mode and no extra fields; and the exe holds
no path of the folder it was built in.

    release_test.py --checkout CLONE   (the release is CLONE/build-windows)
"""

import argparse
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import time
import unittest
import zipfile

CHECKOUT = None

BINARY_ZIP = "qrbmp-windows-x64.zip"
SOURCE_ZIP = "qrbmp-source.zip"
TARBALL = "qrencode_4.1.1.orig.tar.bz2"
BINARY_ENTRIES = ["LICENSE", "README.md", "libqrencode-COPYING.txt", "libqrencode-NOTICE.txt",
                  "qrbmp.exe"]


def git(*arguments):
    return subprocess.run(["git", "-C", CHECKOUT, *arguments], check=True,
                          stdout=subprocess.PIPE).stdout


def read(*parts):
    with open(os.path.join(*parts), "rb") as f:
        return f.read()


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(CHECKOUT, "build-windows")
        cls.commit = git("rev-parse", "HEAD").decode().strip()
        cls.epoch = int(git("log", "-1", "--format=%ct", "HEAD"))
        build = read(CHECKOUT, "cmake", "qrencode.cmake").decode()
        cls.tarball_sha256 = re.search(r"^set\(QRBMP_QRENCODE_SHA256 ([0-9a-f]{64})\)$", build,
                                       re.M).group(1)
        cls.binary = zipfile.ZipFile(os.path.join(cls.folder, BINARY_ZIP))
        cls.source = zipfile.ZipFile(os.path.join(cls.folder, SOURCE_ZIP))
        cls.tarball = tarfile.open(fileobj=io.BytesIO(
            cls.source.read("qrbmp-source/build-windows/downloads/" + TARBALL)))

    @classmethod
    def tearDownClass(cls):
        cls.binary.close()
        cls.source.close()

    def tarball_member(self, name):
        return self.tarball.extractfile("qrencode-4.1.1/" + name).read()

    def test_sha256sums_cover_the_exe_and_both_zips(self):
        lines = read(self.folder, "SHA256SUMS").decode().splitlines()
        sums = dict(reversed(line.split("  ", 1)) for line in lines)
        self.assertEqual(sorted(sums), sorted(["qrbmp.exe", BINARY_ZIP, SOURCE_ZIP]))
        for name, digest in sums.items():
            with self.subTest(name):
                self.assertEqual(hashlib.sha256(read(self.folder, name)).hexdigest(), digest)

    def test_binary_zip_holds_the_exe_and_the_licenses(self):
        self.assertEqual(self.binary.namelist(), BINARY_ENTRIES)
        for name, expected in [
            ("qrbmp.exe", read(self.folder, "qrbmp.exe")),
            ("README.md", git("show", "HEAD:README.md")),
            ("LICENSE", git("show", "HEAD:LICENSE")),
            ("libqrencode-COPYING.txt", self.tarball_member("COPYING")),
        ]:
            with self.subTest(name):
                self.assertEqual(self.binary.read(name), expected)
        self.assertIn(b"GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 2.1",
                      self.binary.read("libqrencode-COPYING.txt"))

    def test_notice_names_the_library_its_holders_license_and_source(self):
        notice = self.binary.read("libqrencode-NOTICE.txt").decode()
        # REUSE-IgnoreStart
        holders = re.findall(r"^Copyright \(C\) .*$", self.tarball_member("README").decode(), re.M)
        # REUSE-IgnoreEnd
        self.assertEqual(len(holders), 2, holders)
        for label, text in [("library", "libqrencode 4.1.1"), ("license", "LGPL-2.1-or-later"),
                            ("source zip", SOURCE_ZIP), ("tarball", TARBALL),
                            ("tarball's SHA-256", self.tarball_sha256),
                            ("Debian source package", "qrencode 4.1.1-1"),
                            ("relinking", "-DCMAKE_FIND_ROOT_PATH=PREFIX")] + [
                                ("holder", holder) for holder in holders]:
            with self.subTest(label):
                self.assertIn(text, notice)

    def test_source_zip_holds_the_commit_and_the_tarball_that_was_built(self):
        tracked = git("ls-tree", "-r", "--name-only", "HEAD").decode().splitlines()
        names = ["qrbmp-source/" + name
                 for name in tracked + ["build-windows/downloads/" + TARBALL]]
        self.assertEqual(sorted(self.source.namelist()), sorted(names))
        for name, expected in [
            ("src/main.cpp", git("show", "HEAD:src/main.cpp")),
            ("scripts/build-windows.sh", git("show", "HEAD:scripts/build-windows.sh")),
        ]:
            with self.subTest(name):
                self.assertEqual(self.source.read("qrbmp-source/" + name), expected)
        with self.subTest("tarball"):
            tarball = self.source.read("qrbmp-source/build-windows/downloads/" + TARBALL)
            self.assertEqual(hashlib.sha256(tarball).hexdigest(), self.tarball_sha256)
        with self.subTest("the commit and its date, for a rebuild without git"):
            filled = self.source.read("qrbmp-source/scripts/source-commit").decode()
            self.assertIn("\ncommit %s\ndate %d\n" % (self.commit, self.epoch), filled)

    def test_entries_are_in_name_order_with_the_commits_date_and_plain_modes(self):
        # DOS dates count seconds in twos, and zip rounds an odd one up.
        date = time.gmtime(self.epoch + self.epoch % 2)[:6]
        for archive in [self.binary, self.source]:
            entries = archive.infolist()
            with self.subTest(os.path.basename(archive.filename)):
                self.assertEqual([entry.filename for entry in entries],
                                 sorted(entry.filename for entry in entries))
                self.assertEqual({entry.date_time for entry in entries}, {date})
                self.assertEqual({entry.extra for entry in entries}, {b""})
                modes = {entry.filename: entry.external_attr >> 16 for entry in entries}
                self.assertLessEqual(set(modes.values()), {0o100644, 0o100755})
                if archive is self.binary:
                    self.assertEqual(modes["qrbmp.exe"], 0o100755)

    def test_exe_holds_no_path_of_its_build(self):
        exe = read(self.folder, "qrbmp.exe")
        for path in {CHECKOUT, os.path.realpath(CHECKOUT)}:
            with self.subTest(path):
                self.assertNotIn(path.encode(), exe)


def main():
    global CHECKOUT
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--checkout", required=True)
    options, rest = parser.parse_known_args()
    CHECKOUT = os.path.abspath(options.checkout)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
