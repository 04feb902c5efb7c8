#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Checks that each binary archive of a release relinks its binary with a
changed libqrencode from the archive alone, offline (in a network namespace
of its own), as its RELINK.txt says: unpacked into a folder whose path holds
a space and letters beyond ASCII, relink/relink.cmake given the archive's
own tarball makes the archive's binary byte for byte; given a tarball of
another name and format whose libqrencode always encodes at level L, it
makes a binary that runs (another machine's under qemu-user, the Windows one
under Wine) and writes the smaller symbol of that level. A relink that lacks
musl-dev, has the wrong one or no tarball stops with a message naming what
is missing.

    relink_test.py --release FOLDER
        (FOLDER: build-release/ of scripts/build-release.sh; musl-dev's
        package files are taken from QRBMP_DOWNLOADS)
"""

import argparse
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "runner"))
import case_report  # noqa: E402

RELEASE = None
TARBALL = "qrencode_4.1.1.orig.tar.bz2"
MUSL_VERSION = "1.2.3-1"
SOURCE_ZIP = "qrbmp-source.zip"
WINE = "/usr/lib/wine/wine64"
# What runs a Linux binary of another machine here, by its ELF machine
# (e_machine): none for x86-64.
EMULATORS = {62: None, 183: "qemu-aarch64-static", 40: "qemu-arm-static"}
TEXT = "Hello, world"
# The change: every symbol at level L, whatever level is asked for. TEXT
# takes version 2 (25 modules) at level H and version 1 (21) at level L; a
# module is 8 pixels.
CHANGE = ("qrinput.c", b"\tinput->level = level;\n", b"\tinput->level = QR_ECLEVEL_L;\n")
WIDTHS = {"as released": 25 * 8, "changed": 21 * 8}


def archives():
    """The binary archives of the release, as SHA256SUMS names them."""
    with open(os.path.join(RELEASE, "SHA256SUMS")) as f:
        names = [line.split()[1] for line in f if line.strip()]
    return sorted(name for name in names if name != SOURCE_ZIP)


def binary_of(kit):
    """The binary in an unpacked archive, and what runs it here: Wine,
    qemu-user or nothing."""
    if os.path.exists(os.path.join(kit, "qrbmp.exe")):
        return "qrbmp.exe", WINE
    with open(os.path.join(kit, "qrbmp"), "rb") as f:
        machine, = struct.unpack_from("<H", f.read(20), 18)
    return "qrbmp", EMULATORS[machine]


def offline():
    """The command prefix that runs a command without a network, or None
    where no network namespace can be made here."""
    for prefix in (["unshare", "-n"], ["unshare", "-r", "-n"]):
        try:
            if subprocess.run(prefix + ["true"], stderr=subprocess.DEVNULL).returncode == 0:
                return prefix
        except FileNotFoundError:
            return None
    return None


def unpack(archive, folder):
    """The archive unpacked into FOLDER, as its user would; the folder that
    holds its files."""
    path = os.path.join(RELEASE, archive)
    if archive.endswith(".zip"):
        target = os.path.join(folder, archive[:-len(".zip")])
        with zipfile.ZipFile(path) as f:
            f.extractall(target)
        return target
    with tarfile.open(path) as f:
        f.extractall(folder)
    return os.path.join(folder, archive[:-len(".tar.gz")])


def changed_tarball(original, path):
    """A .tar.gz at PATH of the source in ORIGINAL with CHANGE made, in a
    folder of another name."""
    name, search, replace = CHANGE
    with tarfile.open(original) as source, tarfile.open(path, "w:gz") as target:
        for member in source.getmembers():
            data = source.extractfile(member).read() if member.isfile() else None
            if member.name.endswith("/" + name):
                assert data.count(search) >= 1, "the change's text is not in " + name
                data = data.replace(search, replace, 1)
                member.size = len(data)
            _, slash, rest = member.name.partition("/")
            member.name = "libqrencode-changed" + slash + rest
            target.addfile(member, io.BytesIO(data) if data is not None else None)


class Relink(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.offline = offline()
        cls.downloads = os.environ.get("QRBMP_DOWNLOADS", "")

    def setUp(self):
        if self.offline is None:
            self.skipTest("no network namespace here (unshare -n): the relink is not shown "
                          "to run offline")
        self.folder = tempfile.mkdtemp(prefix="qrbmp-relink.")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def relink(self, kit, tarball, cwd, downloads=None, defines=()):
        """Runs the kit's relink.cmake offline in CWD; its result."""
        environment = dict(os.environ)
        environment.pop("QRBMP_DOWNLOADS", None)
        if downloads:
            environment["QRBMP_DOWNLOADS"] = downloads
        command = self.offline + ["cmake"] + (["-D", "TARBALL=" + tarball] if tarball else [])
        command += [argument for define in defines for argument in ("-D", define)]
        return subprocess.run(command + ["-P", os.path.join(kit, "relink", "relink.cmake")],
                              cwd=cwd, env=environment, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True)

    def picture_width(self, binary, runner):
        """Runs BINARY on TEXT in a folder of its own; the width of the
        picture it wrote."""
        folder = tempfile.mkdtemp(dir=self.folder)
        copy = os.path.join(folder, os.path.basename(binary))
        shutil.copy(binary, copy)
        environment = dict(os.environ)
        command = [copy, TEXT]
        if runner and runner.endswith("wine64"):
            prefix = os.path.join(self.folder, "wine")
            environment.update(WINEPREFIX=prefix, WINEDEBUG="-all",
                               WINEDLLOVERRIDES="mscoree,mshtml=")
            environment.pop("DISPLAY", None)
            if not os.path.isdir(prefix):
                # A new prefix is made quietly first, and its server ended
                # before the folder goes.
                server = os.path.join(os.path.dirname(runner), "wineserver")
                self.addCleanup(subprocess.run, [server, "-k"], env=environment,
                                stderr=subprocess.DEVNULL)
                subprocess.run([runner, "wineboot", "--init"], env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                subprocess.run([server, "-w"], env=environment)
            command = [runner] + command
        elif runner:
            command = [runner] + command
        run = subprocess.run(command, cwd=folder, env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""), command)
        with open(os.path.join(folder, "qr.bmp"), "rb") as f:
            return struct.unpack_from("<i", f.read(), 18)[0]

    def test_each_archive_relinks_its_binary_with_its_own_and_with_a_changed_libqrencode(self):
        unreached = []
        for archive in archives():
            place = os.path.join(self.folder, archive, "Mes téléchargements")
            os.makedirs(place)
            kit = unpack(archive, place)
            binary, runner = binary_of(kit)
            changed = os.path.join(place, "libqrencode changed.tar.gz")
            changed_tarball(os.path.join(kit, TARBALL), changed)
            for label, tarball in [("as released", os.path.join(kit, TARBALL)),
                                   ("changed", changed)]:
                with self.subTest(archive=archive, libqrencode=label):
                    work = os.path.join(place, "relink " + label)
                    os.mkdir(work)
                    run = self.relink(kit, tarball, work, downloads=self.downloads)
                    self.assertEqual(run.returncode, 0, run.stdout)
                    relinked = os.path.join(work, "relinked", binary)
                    with open(relinked, "rb") as f, open(os.path.join(kit, binary), "rb") as g:
                        same = f.read() == g.read()
                    self.assertEqual(same, label == "as released")
                    found = shutil.which(runner) if runner else None
                    if runner and not found:
                        unreached.append("%s's binary, relinked with the %s libqrencode, not "
                                         "run (no %s here)" % (archive, label, runner))
                        continue
                    self.assertEqual(self.picture_width(relinked, found), WIDTHS[label])
        if unreached:
            self.skipTest("; ".join(unreached))

    def test_a_relink_that_lacks_something_names_it(self):
        kit = unpack("qrbmp-linux-x86_64.tar.gz", self.folder)
        tarball = os.path.join(kit, TARBALL)
        other = os.path.join(self.folder, "other")
        os.mkdir(other)
        wrong = os.path.join(self.downloads, "musl-dev_%s_arm64.deb" % MUSL_VERSION)
        shutil.copy(wrong, os.path.join(other, "musl-dev_%s_amd64.deb" % MUSL_VERSION))
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "musl-dev:amd64"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   universal_newlines=True).stdout == MUSL_VERSION
        for label, tarball_given, downloads, expected in [
            ("no tarball named", None, self.downloads,
             "Name libqrencode's source tarball: cmake -D TARBALL=FILE"),
            ("a tarball that is not there", os.path.join(self.folder, "gone.tar.gz"),
             self.downloads, "The tarball %s does not exist" % os.path.join(self.folder,
                                                                            "gone.tar.gz")),
            ("no musl-dev", tarball, None,
             "needs musl-dev %s for amd64, the C library it was linked with" % MUSL_VERSION),
            ("another machine's musl-dev", tarball, other,
             "is musl-dev %s for arm64, not musl-dev %s for amd64" % (MUSL_VERSION,
                                                                       MUSL_VERSION)),
        ]:
            with self.subTest(label):
                if installed and "musl-dev" in label:
                    self.skipTest("musl-dev %s for amd64 is installed here" % MUSL_VERSION)
                run = self.relink(kit, tarball_given, self.folder, downloads=downloads)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(expected, " ".join(run.stdout.split()))
                self.assertFalse(os.path.exists(os.path.join(self.folder, "relinked", "qrbmp")))


def main():
    global RELEASE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--release", required=True)
    options, rest = parser.parse_known_args()
    RELEASE = os.path.abspath(options.release)
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
