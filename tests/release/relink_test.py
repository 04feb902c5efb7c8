#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Checks that each binary archive of a release relinks its binary with a
changed libqrencode from the archive alone, offline (in a network namespace
of its own), as its RELINK.txt says.

RELINK.txt as typed: its command lines, in their order, run in a folder
whose path holds a space and letters beyond ASCII that holds the archive,
as on a plain Debian 12 machine of the builder's kind where no foreign
architecture has been added: apt and dpkg are given a state of their own
(scripts/lib/lib.sh's private_apt, and an empty dpkg database for the
architectures), so that the lines that need root change nothing of this
machine's, `apt-get install` is simulated (its packages must be installed
here), `apt-get update` and `apt-get download` fetch from Debian's archive
and every later line runs offline; the relink leaves the archive's binary
byte for byte. The download is tried once before the architecture is
added, and must fail there, as it does on such a machine.

Given a tarball of another name and format whose libqrencode always encodes
at level L, relink/relink.cmake makes a binary that runs (another
machine's under qemu-user, the Windows one under Wine) and writes the
smaller symbol of that level. A relink that lacks musl-dev, has the wrong
one or no tarball stops with a message naming what is missing.

    relink_test.py --release FOLDER
        (FOLDER: build-release/ of scripts/build-release.sh; musl-dev's
        package files are taken from QRBMP_DOWNLOADS)
"""

import argparse
import io
import os
import re
import shlex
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
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIB_SH = os.path.join(CHECKOUT, "scripts", "lib", "lib.sh")
sys.path.insert(0, os.path.join(CHECKOUT, "scripts", "lib"))
import linux_machines  # noqa: E402 - scripts/lib/linux_machines.py

MACHINES = linux_machines.read()
# What runs a Linux binary of each machine here, by its ELF machine
# (e_machine): none for this machine's own.
EMULATORS = {machine.elf: machine.emulator for machine in MACHINES.values()}
# The lines of RELINK.txt that are commands: indented by four spaces
# (scripts/lib/relink-kit.py).
COMMAND_LINE = re.compile(r"^    (\S.*)$", re.M)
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


def relink_text(archive):
    """The RELINK.txt of an archive of the release, with plain line ends."""
    path = os.path.join(RELEASE, archive)
    if archive.endswith(".zip"):
        with zipfile.ZipFile(path) as f:
            data = f.read("RELINK.txt")
    else:
        with tarfile.open(path) as f:
            data = f.extractfile(archive[:-len(".tar.gz")] + "/RELINK.txt").read()
    return data.decode("utf-8").replace("\r\n", "\n")


def relink_text_problems(text):
    """What in a RELINK.txt leaves its reader short, as sentences: a
    placeholder (<NAME>) that no entry of its list of placeholders ("- <NAME>
    is ...") explains, and a list whose entries do not end with ";" but the
    last, with "."."""
    problems = []
    explained = set(re.findall(r"^- (<[A-Z_]+>) is ", text, re.M))
    for name in sorted(set(re.findall(r"<[A-Z_]+>", text)) - explained):
        problems.append("%s is not explained" % name)
    for found in re.finditer(r"(?:^- .*\n(?:  +\S.*\n)*)+", text, re.M):
        entries = [" ".join(entry.split()) for entry in re.split(r"(?m)^- ", found.group(0))[1:]]
        ends = [entry[-1:] for entry in entries]
        if ends != [";"] * (len(entries) - 1) + ["."]:
            problems.append("the list of %d entries from %r ends them with %s"
                            % (len(entries), entries[0][:40], " ".join(ends)))
    return problems


class Instructions(unittest.TestCase):
    def test_each_relink_txt_explains_its_placeholders_and_ends_its_lists(self):
        for archive in archives():
            with self.subTest(archive):
                text = relink_text(archive)
                self.assertIn("<BUILD>", text)
                self.assertEqual(relink_text_problems(text), [])

    def test_relink_text_checks_catch_each_planted_fault(self):
        whole = ("Needs:\n\n- Debian 12's packages cmake,\n  make;\n- musl-dev 1.2.3-1.\n\n"
                 "  cc '<MUSL_LIB>/crt1.o' -o <BUILD>/qrbmp\n\nIn these:\n\n"
                 "- <BUILD> is relinked/build;\n- <MUSL_LIB> is musl's libraries.\n")
        self.assertEqual(relink_text_problems(whole), [])
        for label, text, expected in [
            ("a list that ends on its last entry's ;",
             whole.replace("- musl-dev 1.2.3-1.\n", ""),
             ["the list of 1 entries from \"Debian 12's packages cmake, make;\" ends them "
              "with ;"]),
            ("an entry in the middle that ends with .", whole.replace("make;", "make."),
             ["the list of 2 entries from \"Debian 12's packages cmake, make.\" ends them "
              "with . ."]),
            ("a placeholder not explained", whole.replace("-o <BUILD>", "-o <SOURCE>"),
             ["<SOURCE> is not explained"]),
        ]:
            with self.subTest(label):
                self.assertEqual(relink_text_problems(text), expected)


class PlainDebian:
    """apt and dpkg as on a plain Debian 12 machine of this one's
    architecture, in FOLDER: package lists of their own for bookworm main
    (lib.sh's private_apt) and a dpkg database of their own for the
    architectures, where no foreign one is added, which the lines typed as
    root change instead of this machine's."""

    def __init__(self, folder):
        self.admindir = os.path.join(folder, "dpkg")
        os.makedirs(self.admindir)
        open(os.path.join(self.admindir, "status"), "w").close()
        wrapper = os.path.join(folder, "dpkg-here")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec dpkg --admindir=%s \"$@\"\n" % shlex.quote(self.admindir))
        os.chmod(wrapper, 0o755)
        run = subprocess.run(
            ["bash", "-c", 'source "$1" && private_apt deb "$2" "$2/update.log" "${@:3}" >&2 && '
             'printf "%s\\0" "${PRIVATE_APT[@]}"', "bash", LIB_SH, os.path.join(folder, "apt"),
             "-o", "Dir::Bin::dpkg=" + wrapper, "-o", "Acquire::Languages=none"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if run.returncode != 0:
            raise AssertionError("no apt of its own for Debian 12 here: "
                                 + run.stderr.decode(errors="replace")[-2000:])
        self.apt = [option.decode() for option in run.stdout.split(b"\0")[:-1]]

    def command(self, words):
        """The command that runs the line WORDS here, or None for a line
        this does not know."""
        if words[0] == "apt-get" and len(words) > 1 and words[1] == "install":
            return ["apt-get"] + self.apt + ["--simulate"] + words[1:]
        if words[0] == "apt-get" and len(words) > 1 and words[1] in ("update", "download"):
            return ["apt-get"] + self.apt + words[1:]
        if words[0] == "dpkg" and len(words) == 3 and words[1] in ("--add-architecture",
                                                                  "--remove-architecture"):
            return ["dpkg", "--admindir=" + self.admindir] + words[1:]
        return None


def not_installed(packages):
    return [name for name in packages
            if "install ok installed" not in subprocess.run(
                ["dpkg-query", "-W", "-f=${Status}", name], stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, universal_newlines=True).stdout]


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

    def typed(self, line, cwd, plain, environment):
        """Runs a command line of RELINK.txt as typed, in CWD: the package
        lines with PLAIN's apt and dpkg, the others as they stand, the
        relink offline; its run."""
        words = shlex.split(line)
        command = plain.command(words)
        if command is None and words[0] == "cmake":
            command = self.offline + words
        elif command is None and words[0] in ("tar", "unzip", "cmp"):
            command = words
        self.assertIsNotNone(command, "RELINK.txt has a line this test cannot run: " + line)
        if words[:2] == ["apt-get", "install"]:
            self.assertEqual(not_installed(words[2:]), [],
                             "RELINK.txt's packages are not all installed here: " + line)
        return subprocess.run(command, cwd=cwd, env=environment, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True)

    def test_each_relink_txt_relinks_its_binary_as_typed(self):
        environment = dict(os.environ)
        environment.pop("QRBMP_DOWNLOADS", None)
        for archive in archives():
            with self.subTest(archive):
                place = os.path.join(self.folder, archive, "Mes téléchargements")
                os.makedirs(place)
                shutil.copy(os.path.join(RELEASE, archive), place)
                lines = COMMAND_LINE.findall(relink_text(archive))
                self.assertTrue(any(line.startswith("cmp ") for line in lines),
                                "RELINK.txt compares no relinked binary with the archive's")
                plain = PlainDebian(os.path.join(self.folder, archive, "debian"))
                downloads = [line for line in lines if line.startswith("apt-get download ")]
                for line in lines:
                    if line.startswith("dpkg --add-architecture ") and downloads:
                        # On a plain machine the other architecture's
                        # package is not there before this line.
                        run = self.typed(downloads[0], place, plain, environment)
                        self.assertNotEqual(run.returncode, 0, run.stdout)
                        self.assertIn("Unable to locate package", run.stdout)
                    run = self.typed(line, place, plain, environment)
                    self.assertEqual(run.returncode, 0, "%s\n%s" % (line, run.stdout[-3000:]))

    def test_each_archive_relinks_its_binary_with_a_changed_libqrencode(self):
        unreached = []
        for archive in archives():
            place = os.path.join(self.folder, archive, "Mes téléchargements")
            os.makedirs(place)
            kit = unpack(archive, place)
            binary, runner = binary_of(kit)
            changed = os.path.join(place, "libqrencode changed.tar.gz")
            changed_tarball(os.path.join(kit, TARBALL), changed)
            for label, tarball in [("changed", changed)]:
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
        # This machine's own archive, given another machine's musl-dev.
        here = subprocess.run(["dpkg", "--print-architecture"], check=True,
                              stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
        native = next(name for name, machine in MACHINES.items() if machine.debian == here)
        foreign = next(machine.debian for machine in MACHINES.values() if machine.debian != here)
        kit = unpack("qrbmp-linux-%s.tar.gz" % native, self.folder)
        tarball = os.path.join(kit, TARBALL)
        other = os.path.join(self.folder, "other")
        os.mkdir(other)
        wrong = os.path.join(self.downloads, "musl-dev_%s_%s.deb" % (MUSL_VERSION, foreign))
        shutil.copy(wrong, os.path.join(other, "musl-dev_%s_%s.deb" % (MUSL_VERSION, here)))
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "musl-dev:" + here],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   universal_newlines=True).stdout == MUSL_VERSION
        for label, tarball_given, downloads, expected in [
            ("no tarball named", None, self.downloads,
             "Name libqrencode's source tarball: cmake -D TARBALL=FILE"),
            ("a tarball that is not there", os.path.join(self.folder, "gone.tar.gz"),
             self.downloads, "The tarball %s does not exist" % os.path.join(self.folder,
                                                                            "gone.tar.gz")),
            ("no musl-dev", tarball, None,
             "needs musl-dev %s for %s, the C library it was linked with" % (MUSL_VERSION, here)),
            ("another machine's musl-dev", tarball, other,
             "is musl-dev %s for %s, not musl-dev %s for %s" % (MUSL_VERSION, foreign,
                                                                 MUSL_VERSION, here)),
        ]:
            with self.subTest(label):
                if installed and "musl-dev" in label:
                    self.skipTest("musl-dev %s for %s is installed here" % (MUSL_VERSION, here))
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
