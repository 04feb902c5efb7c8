#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Checks of a release made by scripts/build-release.sh in a clean checkout:
SHA256SUMS covers the three archives; the Windows zip holds qrbmp.exe, a
README.txt with Windows line ends, LICENSE, libqrencode's license text from
its tarball and a notice naming the library, its holders (as the tarball's
README names them), its license and its source, the notices of the MinGW-w64
and GCC runtimes, the SPDX bill of materials and the toolchain record; the
Linux archive holds one folder with the same kind of files for a static
binary that needs no loader and no library, and that, run from an empty
folder with an empty environment, writes byte for byte the picture that the
Linux build writes for the same text; the source zip holds the commit's
files and the tarball whose SHA-256 the build checks, with what REUSE needs
to know its license; every entry in name order with the commit's date, a
plain mode and no owner; and no binary holds a path of the folder it was
built in.

    release_test.py --checkout CLONE --reference BUILD/qrbmp
        (the release is CLONE/build-release; BUILD/qrbmp is a Linux build of
        the same commit, whose picture the static binary must write)
"""

import argparse
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

import case_report

CHECKOUT = None
REFERENCE = None

WINDOWS_ZIP = "qrbmp-windows-x64.zip"
LINUX_TAR = "qrbmp-linux-x86_64.tar.gz"
LINUX_FOLDER = "qrbmp-linux-x86_64"
SOURCE_ZIP = "qrbmp-source.zip"
TARBALL = "qrencode_4.1.1.orig.tar.bz2"
TARBALL_IN_SOURCE = "qrbmp-source/build-windows/downloads/" + TARBALL
SHARED = ["LICENSE", "gcc-runtime-NOTICE.txt", "libqrencode-COPYING.txt",
          "libqrencode-NOTICE.txt", "qrbmp.buildinfo", "qrbmp.spdx.json"]
WINDOWS_ENTRIES = sorted(SHARED + ["README.txt", "mingw-w64-runtime-NOTICE.txt", "qrbmp.exe"])
LINUX_ENTRIES = sorted(LINUX_FOLDER + "/" + name
                       for name in SHARED + ["README.md", "glibc-NOTICE.txt", "qrbmp"])
# What each archive's bill of materials names as linked into the binary.
LINKED = {
    WINDOWS_ZIP: ["gcc-runtime", "libqrencode", "mingw-w64-runtime"],
    LINUX_TAR: ["gcc-runtime", "glibc", "libqrencode"],
}
TOOLCHAIN = {
    WINDOWS_ZIP: ["binutils-mingw-w64-x86-64", "g++-mingw-w64-x86-64-win32", "mingw-w64-x86-64-dev"],
    LINUX_TAR: ["binutils", "g++-12", "libc6-dev"],
}


def git(*arguments):
    return subprocess.run(["git", "-C", CHECKOUT, *arguments], check=True,
                          stdout=subprocess.PIPE).stdout


def read(*parts):
    with open(os.path.join(*parts), "rb") as f:
        return f.read()


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          stdout=subprocess.PIPE, universal_newlines=True).stdout


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(CHECKOUT, "build-release")
        cls.commit = git("rev-parse", "HEAD").decode().strip()
        cls.epoch = int(git("log", "-1", "--format=%ct", "HEAD"))
        build = read(CHECKOUT, "cmake", "qrencode.cmake").decode()
        cls.tarball_sha256 = re.search(r"^set\(QRBMP_QRENCODE_SHA256 ([0-9a-f]{64})\)$", build,
                                       re.M).group(1)
        cls.windows = zipfile.ZipFile(os.path.join(cls.folder, WINDOWS_ZIP))
        cls.linux_bytes = read(cls.folder, LINUX_TAR)
        cls.linux = tarfile.open(fileobj=io.BytesIO(cls.linux_bytes), mode="r:gz")
        cls.source = zipfile.ZipFile(os.path.join(cls.folder, SOURCE_ZIP))
        cls.tarball = tarfile.open(fileobj=io.BytesIO(cls.source.read(TARBALL_IN_SOURCE)))

    @classmethod
    def tearDownClass(cls):
        cls.windows.close()
        cls.linux.close()
        cls.source.close()

    def tarball_member(self, name):
        return self.tarball.extractfile("qrencode-4.1.1/" + name).read()

    def linux_member(self, name):
        return self.linux.extractfile(LINUX_FOLDER + "/" + name).read()

    def members(self):
        """(archive name, {entry name: bytes}) for both binary archives."""
        return [(WINDOWS_ZIP, {name: self.windows.read(name) for name in self.windows.namelist()}),
                (LINUX_TAR, {name[len(LINUX_FOLDER) + 1:]: self.linux.extractfile(name).read()
                             for name in self.linux.getnames() if name != LINUX_FOLDER})]

    def test_sha256sums_cover_the_three_archives(self):
        lines = read(self.folder, "SHA256SUMS").decode().splitlines()
        sums = dict(reversed(line.split("  ", 1)) for line in lines)
        self.assertEqual(sorted(sums), sorted([WINDOWS_ZIP, LINUX_TAR, SOURCE_ZIP]))
        for name, digest in sums.items():
            with self.subTest(name):
                self.assertEqual(hashlib.sha256(read(self.folder, name)).hexdigest(), digest)

    def test_archives_hold_the_binary_and_what_goes_with_it(self):
        self.assertEqual(self.windows.namelist(), WINDOWS_ENTRIES)
        self.assertEqual(self.linux.getnames(), [LINUX_FOLDER] + LINUX_ENTRIES)
        readme = git("show", "HEAD:docs/README-windows.txt")
        for label, got, expected in [
            ("Windows qrbmp.exe", self.windows.read("qrbmp.exe"),
             read(CHECKOUT, "build-windows", "qrbmp.exe")),
            ("Linux qrbmp", self.linux_member("qrbmp"),
             read(CHECKOUT, "build-linux-static", "qrbmp")),
            ("README.txt, with Windows line ends", self.windows.read("README.txt"),
             readme.replace(b"\n", b"\r\n")),
            ("README.md", self.linux_member("README.md"), git("show", "HEAD:README.md")),
        ] + [("%s %s" % (archive, name), files[name], expected)
             for archive, files in self.members()
             for name, expected in [("LICENSE", git("show", "HEAD:LICENSE")),
                                    ("libqrencode-COPYING.txt", self.tarball_member("COPYING"))]]:
            with self.subTest(label):
                self.assertEqual(got, expected)
        self.assertNotIn(b"\r\n", readme)
        self.assertIn(b"GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 2.1",
                      self.tarball_member("COPYING"))

    def test_qrencode_notice_names_the_library_its_holders_license_and_source(self):
        # REUSE-IgnoreStart
        holders = re.findall(r"^Copyright \(C\) .*$", self.tarball_member("README").decode(), re.M)
        # REUSE-IgnoreEnd
        self.assertEqual(len(holders), 2, holders)
        for archive, files in self.members():
            notice = files["libqrencode-NOTICE.txt"].decode()
            for label, text in [("library", "libqrencode 4.1.1"),
                                ("license", "LGPL-2.1-or-later"),
                                ("source zip", SOURCE_ZIP), ("tarball", TARBALL),
                                ("tarball's SHA-256", self.tarball_sha256),
                                ("Debian source package", "qrencode 4.1.1-1"),
                                ("relinking", "-DQRBMP_QRENCODE_TARBALL=")] + [
                                    ("holder", holder) for holder in holders]:
                with self.subTest(archive=archive, check=label):
                    self.assertIn(text, notice)

    def test_runtime_notices_carry_debians_copyright_files(self):
        for archive, name, copyright_file, texts in [
            (WINDOWS_ZIP, "mingw-w64-runtime-NOTICE.txt",
             "/usr/share/doc/mingw-w64-common/copyright",
             ["ZPL-2.1", "mingw-w64-x86-64-dev " + package_version("mingw-w64-x86-64-dev")]),
            (WINDOWS_ZIP, "gcc-runtime-NOTICE.txt", "/usr/share/doc/gcc-mingw-w64-base/copyright",
             ["GPL-3.0-or-later WITH GCC-exception-3.1", "GCC RUNTIME LIBRARY EXCEPTION"]),
            (LINUX_TAR, "glibc-NOTICE.txt", "/usr/share/doc/libc6/copyright",
             ["LGPL-2.1-or-later", "libc6-dev " + package_version("libc6-dev"),
              "apt-get source glibc=", "Relinking:", "libqrencode-COPYING.txt"]),
            (LINUX_TAR, "gcc-runtime-NOTICE.txt", "/usr/share/doc/gcc-12-base/copyright",
             ["GPL-3.0-or-later WITH GCC-exception-3.1", "GCC RUNTIME LIBRARY EXCEPTION"]),
        ]:
            notice = dict(self.members())[archive][name].decode()
            with self.subTest(archive=archive, notice=name):
                self.assertIn(read(copyright_file).decode(), notice)
                for text in texts:
                    self.assertIn(text, notice)

    def test_bill_of_materials_names_each_component(self):
        for archive, files in self.members():
            binary = "qrbmp.exe" if archive == WINDOWS_ZIP else "qrbmp"
            document = json.loads(files["qrbmp.spdx.json"])
            packages = {package["name"]: package for package in document["packages"]}
            with self.subTest(archive=archive, check="document"):
                self.assertEqual(document["spdxVersion"], "SPDX-2.3")
                self.assertEqual(document["creationInfo"]["created"],
                                 time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.epoch)))
                self.assertEqual(sorted(packages), sorted(["qrbmp"] + LINKED[archive]))
            with self.subTest(archive=archive, check="the binary and its checksum"):
                (described,) = document["files"]
                self.assertEqual(described["fileName"], "./" + binary)
                self.assertIn({"algorithm": "SHA256",
                               "checksumValue": hashlib.sha256(files[binary]).hexdigest()},
                              described["checksums"])
                links = {(relation["spdxElementId"], relation["relatedSpdxElement"])
                         for relation in document["relationships"]
                         if relation["relationshipType"] == "STATIC_LINK"}
                self.assertEqual(links, {(described["SPDXID"], packages[name]["SPDXID"])
                                         for name in LINKED[archive]})
            with self.subTest(archive=archive, check="libqrencode"):
                qrencode = packages["libqrencode"]
                self.assertEqual((qrencode["versionInfo"], qrencode["licenseConcluded"],
                                  qrencode["checksums"]),
                                 ("4.1.1", "LGPL-2.1-or-later",
                                  [{"algorithm": "SHA256", "checksumValue": self.tarball_sha256}]))
            with self.subTest(archive=archive, check="qrbmp"):
                self.assertEqual((packages["qrbmp"]["licenseConcluded"],
                                  packages["qrbmp"]["sourceInfo"].split()[1]),
                                 ("MIT", self.commit + ","))

    def test_toolchain_record_names_the_packages_and_the_binary(self):
        for archive, files in self.members():
            binary = "qrbmp.exe" if archive == WINDOWS_ZIP else "qrbmp"
            record = files["qrbmp.buildinfo"].decode()
            for label, line in [
                ("commit", "Commit: %s" % self.commit),
                ("date", "Source-Date-Epoch: %d" % self.epoch),
                ("binary", " %s %d %s" % (hashlib.sha256(files[binary]).hexdigest(),
                                          len(files[binary]), binary)),
            ] + [(package, " %s (= %s)" % (package, package_version(package)))
                 for package in TOOLCHAIN[archive]]:
                with self.subTest(archive=archive, check=label):
                    self.assertRegex(record, r"(?m)^%s,?$" % re.escape(line))

    def test_source_zip_holds_the_commit_and_the_tarball_that_was_built(self):
        tracked = git("ls-tree", "-r", "--name-only", "HEAD").decode().splitlines()
        names = ["qrbmp-source/" + name for name in tracked] + [
            TARBALL_IN_SOURCE, TARBALL_IN_SOURCE + ".license",
            "qrbmp-source/LICENSES/LGPL-2.1-or-later.txt"]
        self.assertEqual(sorted(self.source.namelist()), sorted(names))
        for name, expected in [
            ("src/main.cpp", git("show", "HEAD:src/main.cpp")),
            ("scripts/build-release.sh", git("show", "HEAD:scripts/build-release.sh")),
            ("LICENSES/LGPL-2.1-or-later.txt", self.tarball_member("COPYING")),
        ]:
            with self.subTest(name):
                self.assertEqual(self.source.read("qrbmp-source/" + name), expected)
        with self.subTest("tarball"):
            tarball = self.source.read(TARBALL_IN_SOURCE)
            self.assertEqual(hashlib.sha256(tarball).hexdigest(), self.tarball_sha256)
        with self.subTest("the tarball's license, for reuse"):
            self.assertRegex(self.source.read(TARBALL_IN_SOURCE + ".license").decode(),
                             r"(?s)SPDX-FileCopyrightText: 2006-2018 Kentaro Fukuchi\n.*"
                             r"\nSPDX-License-Identifier: LGPL-2.1-or-later\n$")
        with self.subTest("the commit and its date, for a rebuild without git"):
            filled = self.source.read("qrbmp-source/scripts/source-commit").decode()
            self.assertIn("\ncommit %s\ndate %d\n" % (self.commit, self.epoch), filled)

    def test_zip_entries_are_in_name_order_with_the_commits_date_and_plain_modes(self):
        # DOS dates count seconds in twos, and zip rounds an odd one up.
        date = time.gmtime(self.epoch + self.epoch % 2)[:6]
        for archive in [self.windows, self.source]:
            entries = archive.infolist()
            with self.subTest(os.path.basename(archive.filename)):
                self.assertEqual([entry.filename for entry in entries],
                                 sorted(entry.filename for entry in entries))
                self.assertEqual({entry.date_time for entry in entries}, {date})
                self.assertEqual({entry.extra for entry in entries}, {b""})
                modes = {entry.filename: entry.external_attr >> 16 for entry in entries}
                self.assertLessEqual(set(modes.values()), {0o100644, 0o100755})
                if archive is self.windows:
                    self.assertEqual(modes["qrbmp.exe"], 0o100755)

    def test_tar_entries_are_in_name_order_with_the_commits_date_and_no_owner(self):
        # gzip -n: no name and no time in gzip's header (bytes 4 to 7, and
        # the FNAME flag in byte 3).
        self.assertEqual((self.linux_bytes[:3], self.linux_bytes[3] & 0x08,
                          self.linux_bytes[4:8]), (b"\x1f\x8b\x08", 0, b"\0\0\0\0"))
        entries = self.linux.getmembers()
        self.assertEqual([entry.name for entry in entries],
                         sorted(entry.name for entry in entries))
        for entry in entries:
            with self.subTest(entry.name):
                self.assertEqual((entry.mtime, entry.uid, entry.gid, entry.uname, entry.gname),
                                 (self.epoch, 0, 0, "", ""))
                expected = 0o755 if entry.isdir() or entry.name.endswith("/qrbmp") else 0o644
                self.assertEqual((entry.mode, entry.isdir() or entry.isfile()), (expected, True))

    def test_linux_binary_is_static(self):
        with tempfile.TemporaryDirectory() as folder:
            self.linux.extract(LINUX_FOLDER + "/qrbmp", folder, set_attrs=False)
            binary = os.path.join(folder, LINUX_FOLDER, "qrbmp")
            segments = subprocess.run(["readelf", "-l", "-W", binary], check=True,
                                      stdout=subprocess.PIPE, universal_newlines=True).stdout
            dynamic = subprocess.run(["readelf", "-d", "-W", binary], check=True,
                                     stdout=subprocess.PIPE, universal_newlines=True).stdout
        with self.subTest("no loader (PT_INTERP)"):
            self.assertNotRegex(segments, r"(?m)^\s*INTERP\s")
        with self.subTest("no library (DT_NEEDED)"):
            self.assertNotIn("(NEEDED)", dynamic)
        with self.subTest("position-independent"):
            self.assertRegex(segments, r"Elf file type is DYN")

    def test_linux_binary_runs_alone_and_writes_the_linux_builds_picture(self):
        long_text = "a" * 1273
        for label, text in [("version 1", "Hello"), ("version 40", long_text),
                            ("8-bit text", "grüße, 日本")]:
            with self.subTest(label), tempfile.TemporaryDirectory() as root:
                pictures = []
                for name, source in [("release", None), ("reference", REFERENCE)]:
                    folder = os.path.join(root, name)
                    os.mkdir(folder)
                    binary = os.path.join(folder, "qrbmp")
                    if source is None:
                        with open(binary, "wb") as f:
                            f.write(self.linux_member("qrbmp"))
                        os.chmod(binary, 0o755)
                    else:
                        shutil.copy(source, binary)
                    # From a folder of its own, with nothing in the
                    # environment: no PATH, no locale, no library path.
                    empty = os.path.join(root, name + "-cwd")
                    os.mkdir(empty)
                    run = subprocess.run(["env", "-i", binary, text], cwd=empty,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""),
                                     name)
                    self.assertEqual(sorted(os.listdir(folder)), ["qr.bmp", "qrbmp"])
                    self.assertEqual(os.listdir(empty), [])
                    pictures.append(read(folder, "qr.bmp"))
                self.assertEqual(pictures[0], pictures[1])

    def test_binaries_hold_no_path_of_their_build(self):
        for label, data in [("qrbmp.exe", self.windows.read("qrbmp.exe")),
                            ("qrbmp", self.linux_member("qrbmp"))]:
            for path in {CHECKOUT, os.path.realpath(CHECKOUT)}:
                with self.subTest(binary=label, path=path):
                    self.assertNotIn(path.encode(), data)


def main():
    global CHECKOUT, REFERENCE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--checkout", required=True)
    parser.add_argument("--reference", required=True)
    options, rest = parser.parse_known_args()
    CHECKOUT = os.path.abspath(options.checkout)
    REFERENCE = os.path.abspath(options.reference)
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
