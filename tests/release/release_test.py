#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Checks of a release made by scripts/build-release.sh in a clean checkout:
SHA256SUMS covers the five archives; each binary archive may be passed on
alone: it holds its binary, a README for its users whose every link and file
name resolves inside the archive, LICENSE, libqrencode's source tarball as
published with its license and a notice naming the library, its holders,
its license, the tarball and where relinking is told (RELINK.txt, and
relink/ with qrbmp's objects as the build linked them, which
relink_test.py relinks), the notices of the runtime linked in (MinGW-w64
and GCC for Windows, musl and GCC for Linux, no glibc), the toolchain
record (musl-dev, only unpacked, in a field of its own) and an SPDX bill of
materials that keeps SPDX 2.3's rules (every element a relationship names
exists; a package that contains files has them analysed, with the
verification code that SPDX defines; every file's checksums are those of
the file shipped, and every file shipped is described) and the NTIA's
minimum elements (each package's supplier, the tool's version), and names
every component with its version and license; the checks of those rules
catch each planted fault of a table; the zip's text files have CRLF line
ends and, but those read by programs, .txt names;
the Linux binaries need no loader and no library, are of their machine,
and, run from an empty folder with an empty environment, write byte for
byte the picture that the Linux build writes (another machine's under
qemu-user where it is installed, on each CPU that cmake/linux-machines.txt
names for it, else skipped); each one's musl licenses are those of what it
links; every binary, the Windows one under Wine, writes the pictures whose
SHA-256 its README gives; the source zip holds the
commit's files and the tarball, with what REUSE needs to know its license;
every entry in name order with the commit's date, a plain mode and no
owner; and no binary or relink file holds a path of the folder it was built
in.

    release_test.py --checkout CLONE --reference BUILD/qrbmp
        (the release is CLONE/build-release; BUILD/qrbmp is a Linux build of
        the same commit, whose picture the static binaries must write)
"""

import argparse
import copy
import hashlib
import importlib.util
import io
import json
import os
import posixpath
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "runner"))
import case_report  # noqa: E402 - tests/runner/case_report.py

CHECKOUT = None
REFERENCE = None

WINDOWS_ZIP = "qrbmp-windows-x64.zip"


sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "scripts", "lib"))
import linux_machines  # noqa: E402 - scripts/lib/linux_machines.py


def linux_machines_table():
    """The Linux machines of cmake/linux-machines.txt, in the checkout that
    holds this file: {machine: {"debian", "compiler", "elf", "emulator",
    "cpus"}}, with the ELF machine a number, no emulator None and the CPUs a
    list ([None]: qemu-user's default)."""
    return {name: {"debian": machine.debian, "compiler": machine.compiler, "elf": machine.elf,
                   "emulator": machine.emulator, "cpus": machine.cpus or [None]}
            for name, machine in linux_machines.read().items()}


LINUX_MACHINES = linux_machines_table()
# Debian's architecture of this machine: its compiler and binutils are the
# native ones, without a triple in their packages' names.
BUILD_ARCHITECTURE = subprocess.run(["dpkg", "--print-architecture"], check=True,
                                    stdout=subprocess.PIPE,
                                    universal_newlines=True).stdout.strip()
LINUX_TARS = {"qrbmp-linux-%s.tar.gz" % machine: machine for machine in LINUX_MACHINES}
SOURCE_ZIP = "qrbmp-source.zip"
ARCHIVES = [WINDOWS_ZIP] + sorted(LINUX_TARS)
RELEASE = ARCHIVES + [SOURCE_ZIP, "SHA256SUMS"]
TARBALL = "qrencode_4.1.1.orig.tar.bz2"
# libqrencode's tarball as published.
TARBALL_SHA256 = "e455d9732f8041cf5b9c388e345a641fd15707860f928e94507b1961256a6923"
TARBALL_IN_SOURCE = "qrbmp-source/downloads/" + TARBALL
SHARED = [TARBALL, "gcc-runtime-NOTICE.txt", "libqrencode-COPYING.txt",
          "libqrencode-NOTICE.txt", "qrbmp.buildinfo", "qrbmp.spdx.json", "RELINK.txt",
          "relink/libqrbmp_core.a", "relink/record.cmake", "relink/relink.cmake"]
ENTRIES = {WINDOWS_ZIP: sorted(SHARED + ["LICENSE.txt", "README.txt",
                                         "mingw-w64-runtime-NOTICE.txt", "qrbmp.exe",
                                         "relink/objects.a"])}
ENTRIES.update({tar: sorted(SHARED + ["LICENSE", "README.md", "musl-NOTICE.txt", "qrbmp",
                                      "relink/main.cpp.o"])
                for tar in LINUX_TARS})
# The zip's files that programs read in formats of their own; every other
# text file of it is named .txt, for Notepad.
MACHINE_READ = {"qrbmp.spdx.json", "qrbmp.buildinfo", "relink/record.cmake",
                "relink/relink.cmake"}
# What each archive's bill of materials names as linked into the binary.
LINKED = {tar: ["gcc-runtime", "libqrencode", "musl"] for tar in LINUX_TARS}
LINKED[WINDOWS_ZIP] = ["gcc-runtime", "libqrencode", "mingw-w64-runtime"]
TOOLCHAIN = {
    WINDOWS_ZIP: ["binutils-mingw-w64-x86-64", "g++-mingw-w64-x86-64-win32", "mingw-w64-x86-64-dev"],
}
for _tar, _machine in LINUX_TARS.items():
    _native = LINUX_MACHINES[_machine]["debian"] == BUILD_ARCHITECTURE
    _triple = LINUX_MACHINES[_machine]["compiler"]
    TOOLCHAIN[_tar] = ["binutils", "g++-12", "libgcc-12-dev"] if _native else [
        "binutils-" + _triple.replace("_", "-"), "g++-12-" + _triple,
        "libgcc-12-dev-%s-cross" % LINUX_MACHINES[_machine]["debian"]]
RUNTIME_NOTICES = {
    WINDOWS_ZIP: [("mingw-w64-runtime-NOTICE.txt", "/usr/share/doc/mingw-w64-common/copyright",
                   ["ZPL-2.1"]),
                  ("gcc-runtime-NOTICE.txt", "/usr/share/doc/gcc-mingw-w64-base/copyright",
                   ["GPL-3.0-or-later WITH GCC-exception-3.1"])],
}
for _tar, _machine in LINUX_TARS.items():
    RUNTIME_NOTICES[_tar] = [
        ("musl-NOTICE.txt", None, ["License (SPDX): MIT", "Rich Felker",
                                   "Permission is hereby granted, free of charge"]),
        ("gcc-runtime-NOTICE.txt",
         "/usr/share/doc/gcc-12-base/copyright"
         if LINUX_MACHINES[_machine]["debian"] == BUILD_ARCHITECTURE
         else "/usr/share/doc/gcc-12-cross-base/copyright",
         ["GPL-3.0-or-later WITH GCC-exception-3.1"])]

# SPDX 2.3's relationship types (its section 11.1).
RELATIONSHIP_TYPES = set("""
DESCRIBES DESCRIBED_BY CONTAINS CONTAINED_BY DEPENDS_ON DEPENDENCY_OF DEPENDENCY_MANIFEST_OF
BUILD_DEPENDENCY_OF DEV_DEPENDENCY_OF OPTIONAL_DEPENDENCY_OF PROVIDED_DEPENDENCY_OF
TEST_DEPENDENCY_OF RUNTIME_DEPENDENCY_OF EXAMPLE_OF GENERATES GENERATED_FROM ANCESTOR_OF
DESCENDANT_OF VARIANT_OF DISTRIBUTION_ARTIFACT PATCH_FOR PATCH_APPLIED COPY_OF FILE_ADDED
FILE_DELETED FILE_MODIFIED EXPANDED_FROM_ARCHIVE DYNAMIC_LINK STATIC_LINK DATA_FILE_OF
TEST_CASE_OF BUILD_TOOL_OF DEV_TOOL_OF TEST_OF TEST_TOOL_OF DOCUMENTATION_OF
OPTIONAL_COMPONENT_OF METAFILE_OF PACKAGE_OF AMENDS PREREQUISITE_FOR HAS_PREREQUISITE
REQUIREMENT_DESCRIPTION_FOR SPECIFICATION_FOR OTHER""".split())


def git(*arguments):
    return subprocess.run(["git", "-C", CHECKOUT, *arguments], check=True,
                          stdout=subprocess.PIPE).stdout


def read(*parts):
    with open(os.path.join(*parts), "rb") as f:
        return f.read()


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          stdout=subprocess.PIPE, universal_newlines=True).stdout


def lib_sh(variable):
    """A variable of scripts/lib/lib.sh, as the scripts see it."""
    script = 'source scripts/lib/lib.sh && printf %%s "$%s"' % variable
    return subprocess.run(["bash", "-c", script], cwd=CHECKOUT, check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout


def musl_deb(machine):
    """The musl-dev package that the scripts link in for MACHINE."""
    return subprocess.run(["bash", "-c", 'source scripts/lib/lib.sh && musl_deb "$1"', "bash",
                           machine], cwd=CHECKOUT, check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout.strip()


def release_manifest():
    """The checkout's release-manifest.py (under scripts/), as a module."""
    path = next(os.path.join(folder, "release-manifest.py")
                for folder, _, names in os.walk(os.path.join(CHECKOUT, "scripts"))
                if "release-manifest.py" in names)
    found = importlib.util.spec_from_file_location("release_manifest", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def defined_symbols(nm, path):
    """{name: set of archive members or [""] defining it} of the symbols
    that PATH (an executable or a static library) defines, weak ones left
    out: one defined weakly stands for a routine that was not linked."""
    # nm says on its error output which members define no symbol at all.
    output = subprocess.run([nm, "-A", "--defined-only", path], check=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True).stdout
    symbols = {}
    for line in output.splitlines():
        # path[:member]: [address] type name
        found = re.match(r"^.*?(?:\.a:([^:]+))?:\s*[0-9a-f]*\s+([A-Za-z])\s+(\S+)$", line)
        if found and found.group(2) not in "WwVv":
            symbols.setdefault(found.group(3), set()).add(found.group(1) or "")
    return symbols


def license_errors():
    """A function giving the errors of an SPDX license expression, or None
    where this Python has no license_expression (Debian's
    python3-license-expression)."""
    try:
        from license_expression import get_spdx_licensing
    except ImportError:
        return None
    licensing = get_spdx_licensing()
    return lambda expression: licensing.validate(expression).errors


def verification_code(sha1s):
    """SPDX 2.3's package verification code (its section 7.9): the SHA-1 of
    the files' SHA-1 values in lower-case hexadecimal, sorted and joined."""
    return hashlib.sha1("".join(sorted(sha1s)).encode("ascii")).hexdigest()


def spdx_problems(document, shipped, check_license=None):
    """What breaks SPDX 2.3's rules in DOCUMENT, the bill of materials of an
    archive whose files are SHIPPED ({"./path": bytes}), as a list of
    sentences; empty when nothing does."""
    problems = []
    elements = {"SPDXRef-DOCUMENT": document}
    for kind in ["packages", "files"]:
        for element in document.get(kind, []):
            identifier = element.get("SPDXID", "")
            if not re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", identifier):
                problems.append("%r is no SPDX identifier" % identifier)
            if identifier in elements:
                problems.append("%s names two elements" % identifier)
            elements[identifier] = element
    for key, value in [("spdxVersion", "SPDX-2.3"), ("dataLicense", "CC0-1.0"),
                       ("SPDXID", "SPDXRef-DOCUMENT")]:
        if document.get(key) != value:
            problems.append("%s is %r, not %r" % (key, document.get(key), value))
    if not re.match(r"^[a-z][a-z0-9+.-]*:[^#]+$", document.get("documentNamespace", "")):
        problems.append("the document has no namespace URI")
    # The NTIA's minimum elements: the creating tool with its version, and
    # each component's supplier.
    for creator in document.get("creationInfo", {}).get("creators", []):
        if creator.startswith("Tool:") and not re.fullmatch(r"Tool: \S+-[0-9][\w.+~-]*",
                                                           creator):
            problems.append("the creator %r has no version" % creator)
    for package in document.get("packages", []):
        if not re.match(r"^(?:Person|Organization): \S", package.get("supplier", "")):
            problems.append("%s has no supplier" % package.get("SPDXID"))
    relationships = document.get("relationships", [])
    for relation in relationships:
        kind = relation.get("relationshipType")
        if kind not in RELATIONSHIP_TYPES:
            problems.append("%r is no relationship type" % kind)
        for end in ["spdxElementId", "relatedSpdxElement"]:
            target = relation.get(end)
            if target not in elements and not (end == "relatedSpdxElement"
                                               and target in ["NONE", "NOASSERTION"]):
                problems.append("a %s relationship names %r, which the document does not hold"
                                % (kind, target))
    described = [relation for relation in relationships
                 if relation.get("relationshipType") == "DESCRIBES"
                 and relation.get("spdxElementId") == "SPDXRef-DOCUMENT"]
    if not described and not document.get("documentDescribes"):
        problems.append("the document DESCRIBES nothing")
    files = {entry.get("SPDXID"): entry for entry in document.get("files", [])}
    described_names = set()
    for entry in files.values():
        name = entry.get("fileName", "")
        described_names.add(name)
        sums = {checksum.get("algorithm"): checksum.get("checksumValue")
                for checksum in entry.get("checksums", [])}
        if "SHA1" not in sums:
            problems.append("%s has no SHA1 checksum" % name)
        if name not in shipped:
            problems.append("%s is described but not shipped" % name)
            continue
        for algorithm, value in sums.items():
            if hashlib.new(algorithm.lower(), shipped[name]).hexdigest() != value:
                problems.append("%s's %s is not that of the file shipped" % (name, algorithm))
        if not any(entry["SPDXID"] in (relation.get("spdxElementId"),
                                       relation.get("relatedSpdxElement"))
                   for relation in relationships):
            problems.append("%s is in no relationship" % name)
    excluded_everywhere = set()
    for package in document.get("packages", []):
        identifier = package.get("SPDXID")
        contained = {relation.get("relatedSpdxElement") for relation in relationships
                     if relation.get("spdxElementId") == identifier
                     and relation.get("relationshipType") == "CONTAINS"}
        contained |= {relation.get("spdxElementId") for relation in relationships
                      if relation.get("relatedSpdxElement") == identifier
                      and relation.get("relationshipType") == "CONTAINED_BY"}
        contained |= set(package.get("hasFiles", []))
        contained_files = [files[element] for element in contained if element in files]
        analysed = package.get("filesAnalyzed", True)
        code = package.get("packageVerificationCode")
        if not analysed:
            if contained_files:
                problems.append("%s has filesAnalyzed false but contains files" % identifier)
            if code:
                problems.append("%s has filesAnalyzed false but a verification code"
                                % identifier)
            continue
        if not code:
            problems.append("%s has filesAnalyzed true but no verification code" % identifier)
            continue
        excluded = set(code.get("packageVerificationCodeExcludedFiles", []))
        excluded_everywhere |= excluded
        for name in sorted(excluded - set(shipped)):
            problems.append("%s's verification code leaves out %s, which is not shipped"
                            % (identifier, name))
        # The code over the files as shipped, not as the document lists them.
        sha1s = [hashlib.sha1(shipped[entry["fileName"]]).hexdigest()
                 for entry in contained_files
                 if entry.get("fileName") in shipped and entry["fileName"] not in excluded]
        if code.get("packageVerificationCodeValue") != verification_code(sha1s):
            problems.append("%s's verification code is not that of its files" % identifier)
    for name in sorted(set(shipped) - described_names - excluded_everywhere):
        problems.append("%s is shipped but neither described nor left out" % name)
    # A license of the document's own (LicenseRef-) has its text there.
    extracted = {entry.get("licenseId"): entry
                 for entry in document.get("hasExtractedLicensingInfos", [])}
    for identifier, entry in extracted.items():
        if not re.fullmatch(r"LicenseRef-[A-Za-z0-9.-]+", identifier or "") or \
                not entry.get("extractedText"):
            problems.append("%r is no license of the document's own with its text" % identifier)
    for element in list(document.get("packages", [])) + list(document.get("files", [])):
        for key in ["licenseConcluded", "licenseDeclared"]:
            expression = element.get(key)
            if not expression or expression in ["NOASSERTION", "NONE"]:
                continue
            for reference in sorted(set(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", expression))):
                if reference not in extracted:
                    problems.append("%s's %s names %s, whose text the document does not hold"
                                    % (element.get("SPDXID"), key, reference))
            # license_expression knows SPDX's list alone: a defined
            # LicenseRef- stands in for any license of it.
            if check_license and check_license(
                    re.sub(r"LicenseRef-[A-Za-z0-9.-]+", "MIT", expression)):
                problems.append("%s's %s %r is no SPDX license expression"
                                % (element.get("SPDXID"), key, expression))
    return problems


# Names that a README may mention without the archive holding them: the
# files published beside the archives, and the picture the tool writes.
BESIDE = set(RELEASE) | {"qr.bmp"}
FILE_NAME = re.compile(r"(?<![\w./%$-])(?:[\w+-]+\.)+(?:txt|md|json|buildinfo|bz2|exe|png)\b"
                       r"|(?<![\w./-])LICENSE\b")
MARKDOWN_LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)"
                           r"|^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)"
                           r"|<([a-z][a-z0-9+.-]*:[^>\s]+)>", re.M)
WEB_ADDRESS = re.compile(r"\b(?:https?|ftp)://\S+|\bwww\.\S+")


def readme_problems(readme, text, names):
    """What in the README at path README in an archive holding NAMES (its
    paths, "/"-separated) points outside the archive: a Markdown link whose
    target it does not hold, a web address, a file name it does not hold
    (but those published beside it); as sentences, empty when none."""
    problems = []
    folder = posixpath.dirname(readme)
    targets = [next(group for group in match.groups() if group)
               for match in MARKDOWN_LINK.finditer(text)] if readme.endswith(".md") else []
    for target in targets:
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
            problems.append("%s links %s, outside the archive" % (readme, target))
            continue
        path = target.split("#", 1)[0]
        if not path:
            continue
        resolved = posixpath.normpath(posixpath.join(folder, path))
        if resolved not in names:
            problems.append("%s links %s, which the archive does not hold" % (readme, target))
    for address in WEB_ADDRESS.findall(text):
        if address.rstrip(">)") not in targets:
            problems.append("%s names %s, outside the archive" % (readme, address))
    for name in sorted(set(FILE_NAME.findall(text))):
        if name not in BESIDE and posixpath.join(folder, name) not in names:
            problems.append("%s names %s, which the archive does not hold" % (readme, name))
    return problems


def archive_readme(*target):
    """The README that scripts/lib/archive-readme.py cuts from the checkout's
    README.md for TARGET ("windows", or "linux" and the machine)."""
    return subprocess.run([sys.executable, os.path.join(CHECKOUT, "scripts", "lib", "archive-readme.py"),
                           *target, os.path.join(CHECKOUT, "README.md")],
                          check=True, stdout=subprocess.PIPE).stdout


# A row of the table of pictures in a shipped README, Markdown or plain
# text with either line end: the text and the SHA-256 of the qr.bmp it
# gives.
PICTURE_ROW = re.compile(r"^\|? *`?([^`|\n]*?)`? *\|? +`?([0-9a-f]{64})`? *\|?\r?$", re.M)
# Wine's own failure on standard error, never the tool's: a broken line to
# its server.
WINE_FAILURE = re.compile(rb"(?:wine client error:[0-9a-f]+: [^\n]*\r?\n)+")


def archive_files(path):
    """{name: bytes} of the files in the archive at PATH, and the folder they
    are in inside it ('' for none)."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return {name: archive.read(name) for name in archive.namelist()}, ""
    with tarfile.open(path, "r:gz") as archive:
        folder = archive.getnames()[0]
        return {member.name[len(folder) + 1:]: archive.extractfile(member).read()
                for member in archive.getmembers() if member.isfile()}, folder


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(CHECKOUT, "build-release")
        cls.commit = git("rev-parse", "HEAD").decode().strip()
        cls.epoch = int(git("log", "-1", "--format=%ct", "HEAD"))
        cls.tarball_sha256 = read(CHECKOUT, "cmake", "qrencode.sha256").decode().split()[0]
        cls.musl_version = lib_sh("MUSL_DEBIAN_VERSION")
        cls.version = re.search(r"(?m)^project\(qrbmp VERSION ([0-9.]+) ",
                                read(CHECKOUT, "CMakeLists.txt").decode()).group(1)
        cls.archives = {}
        cls.folders = {}
        for name in ARCHIVES:
            cls.archives[name], cls.folders[name] = archive_files(os.path.join(cls.folder, name))
        cls.source = zipfile.ZipFile(os.path.join(cls.folder, SOURCE_ZIP))
        cls.tarball = tarfile.open(fileobj=io.BytesIO(cls.source.read(TARBALL_IN_SOURCE)))

    @classmethod
    def tearDownClass(cls):
        cls.source.close()

    def tarball_member(self, name):
        return self.tarball.extractfile("qrencode-4.1.1/" + name).read()

    def shipped(self, archive):
        """{"./path in the archive": bytes}, as the bill of materials names
        the files."""
        prefix = "./" + (self.folders[archive] + "/" if self.folders[archive] else "")
        return {prefix + name: data for name, data in self.archives[archive].items()}

    def text(self, archive, name):
        """A text file of the archive, with LF line ends (the zip's CRLF
        ones are checked on their own)."""
        return self.archives[archive][name].decode().replace("\r\n", "\n")

    @staticmethod
    def binary_name(archive):
        return "qrbmp.exe" if archive == WINDOWS_ZIP else "qrbmp"

    def test_sha256sums_cover_the_archives(self):
        lines = read(self.folder, "SHA256SUMS").decode().splitlines()
        sums = dict(reversed(line.split("  ", 1)) for line in lines)
        self.assertEqual(sorted(sums), sorted(ARCHIVES + [SOURCE_ZIP]))
        for name, digest in sums.items():
            with self.subTest(name):
                self.assertEqual(hashlib.sha256(read(self.folder, name)).hexdigest(), digest)

    def test_archives_hold_the_binary_and_what_goes_with_it(self):
        readme_windows = archive_readme("windows")
        self.assertNotIn(b"\r\n", readme_windows)
        self.assertIn(b"GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 2.1",
                      self.tarball_member("COPYING"))
        self.assertEqual(self.tarball_sha256, TARBALL_SHA256)
        for archive in ARCHIVES:
            files = self.archives[archive]
            with self.subTest(archive=archive, check="entries"):
                self.assertEqual(sorted(files), ENTRIES[archive])
                self.assertEqual(self.folders[archive],
                                 "" if archive == WINDOWS_ZIP else archive[:-len(".tar.gz")])
            # The zip's text with CRLF line ends; the objects relink/ holds
            # as the build linked them.
            if archive == WINDOWS_ZIP:
                build = os.path.join(CHECKOUT, "build-windows", "qrbmp")
                expected = [("qrbmp.exe", read(CHECKOUT, "build-windows", "qrbmp.exe")),
                            ("README.txt", readme_windows.replace(b"\n", b"\r\n")),
                            ("LICENSE.txt", git("show", "HEAD:LICENSE").replace(b"\n", b"\r\n")),
                            ("libqrencode-COPYING.txt",
                             self.tarball_member("COPYING").replace(b"\n", b"\r\n")),
                            ("relink/objects.a", read(build, "CMakeFiles", "qrbmp.dir",
                                                      "objects.a"))]
            else:
                machine = LINUX_TARS[archive]
                build = os.path.join(CHECKOUT, "build-linux-" + machine)
                expected = [("qrbmp", read(build, "qrbmp")),
                            ("README.md", archive_readme("linux", machine)),
                            ("LICENSE", git("show", "HEAD:LICENSE")),
                            ("libqrencode-COPYING.txt", self.tarball_member("COPYING")),
                            ("relink/main.cpp.o", read(build, "CMakeFiles", "qrbmp.dir", "src",
                                                       "main.cpp.o"))]
            expected += [("relink/libqrbmp_core.a", read(build, "libqrbmp_core.a")),
                         ("relink/relink.cmake", git("show", "HEAD:cmake/relink.cmake").replace(
                             b"\n", b"\r\n" if archive == WINDOWS_ZIP else b"\n"))]
            for name, data in expected:
                with self.subTest(archive=archive, check=name):
                    self.assertEqual(files[name], data)
            with self.subTest(archive=archive, check="libqrencode's tarball as published"):
                self.assertEqual(hashlib.sha256(files[TARBALL]).hexdigest(), TARBALL_SHA256)
                self.assertEqual(files[TARBALL], self.source.read(TARBALL_IN_SOURCE))

    def test_zip_text_files_have_crlf_line_ends_and_txt_names(self):
        for name, data in sorted(self.archives[WINDOWS_ZIP].items()):
            if b"\0" in data or name == TARBALL:
                continue
            with self.subTest(name):
                data.decode("utf-8")
                self.assertGreater(data.count(b"\n"), 0)
                self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
                self.assertEqual(data.count(b"\r"), data.count(b"\r\n"))
                if name not in MACHINE_READ:
                    self.assertTrue(name.endswith(".txt"), name)

    def test_qrencode_notice_names_the_library_its_holders_license_tarball_and_relinking(self):
        # REUSE-IgnoreStart
        holders = re.findall(r"^Copyright \(C\) .*$", self.tarball_member("README").decode(), re.M)
        # REUSE-IgnoreEnd
        self.assertEqual(len(holders), 2, holders)
        for archive in ARCHIVES:
            notice = self.text(archive, "libqrencode-NOTICE.txt")
            license_file = "LICENSE.txt" if archive == WINDOWS_ZIP else "LICENSE"
            for label, text in [("library", "libqrencode 4.1.1"),
                                ("license", "LGPL-2.1-or-later"),
                                ("license text", "libqrencode-COPYING.txt"),
                                ("source zip", SOURCE_ZIP),
                                ("tarball beside it", TARBALL + ", beside this notice"),
                                ("tarball's SHA-256", TARBALL_SHA256),
                                ("Debian source package", "qrencode\n4.1.1-1"),
                                ("relinking", "Relinking: RELINK.txt, beside this notice"),
                                ("what a relink needs", "offline, on Debian 12 with the packages"
                                 " that RELINK.txt names" + (
                                     "." if archive == WINDOWS_ZIP else
                                     " and musl-dev %s for %s, installed or as its package "
                                     "file musl-dev_%s_%s.deb" % ((
                                         self.musl_version, LINUX_MACHINES[LINUX_TARS[archive]]["debian"])
                                         * 2))),
                                ("qrbmp's license", "see %s)" % license_file)] + [
                                    ("holder", holder) for holder in holders]:
                with self.subTest(archive=archive, check=label):
                    # As words, however the lines are filled.
                    self.assertIn(" ".join(text.split()), " ".join(notice.split()))

    def test_runtime_notices_carry_debians_copyright_files(self):
        for archive in ARCHIVES:
            for name, copyright_file, texts in RUNTIME_NOTICES[archive]:
                notice = self.text(archive, name)
                with self.subTest(archive=archive, notice=name):
                    if copyright_file:
                        self.assertIn(read(copyright_file).decode(), notice)
                    for text in texts:
                        self.assertIn(text, notice)
                    # One sentence says what is linked in, once.
                    first = notice.split("\n\n", 1)[0]
                    self.assertEqual(first.count("linked statically"), 1, first)
            with self.subTest(archive=archive, check="no glibc"):
                self.assertFalse([name for name in self.archives[archive] if "glibc" in name])
                if archive != WINDOWS_ZIP:
                    self.assertNotIn(b"GNU C Library", self.archives[archive]["musl-NOTICE.txt"])
                    machine = LINUX_TARS[archive]
                    self.assertIn("musl-dev %s (%s)" % (self.musl_version,
                                                        LINUX_MACHINES[machine]["debian"]),
                                  self.archives[archive]["musl-NOTICE.txt"].decode())

    def test_bill_of_materials_keeps_spdx_rules(self):
        check_license = license_errors()
        for archive in ARCHIVES:
            document = json.loads(self.archives[archive]["qrbmp.spdx.json"])
            with self.subTest(archive=archive):
                self.assertEqual(spdx_problems(document, self.shipped(archive), check_license),
                                 [])
        namespaces = {json.loads(self.archives[archive]["qrbmp.spdx.json"])["documentNamespace"]
                      for archive in ARCHIVES}
        self.assertEqual(len(namespaces), len(ARCHIVES), "each document has its own namespace")
        if check_license is None:
            self.skipTest("the license expressions were not checked: this Python has no "
                          "license_expression (python3-license-expression)")

    def test_bill_of_materials_rules_catch_each_planted_fault(self):
        archive = "qrbmp-linux-x86_64.tar.gz"
        good = json.loads(self.archives[archive]["qrbmp.spdx.json"])
        shipped = self.shipped(archive)
        prefix = "./%s/" % self.folders[archive]

        def package(document, name):
            return next(entry for entry in document["packages"] if entry["name"] == name)

        def file(document, name):
            return next(entry for entry in document["files"] if entry["fileName"] == prefix + name)

        def drop_file(document, name):
            entry = file(document, name)
            document["files"].remove(entry)
            document["relationships"] = [
                relation for relation in document["relationships"]
                if entry["SPDXID"] not in (relation["spdxElementId"],
                                           relation["relatedSpdxElement"])]

        def unrelate(document, name):
            identifier = file(document, name)["SPDXID"]
            document["relationships"] = [
                relation for relation in document["relationships"]
                if identifier not in (relation["spdxElementId"], relation["relatedSpdxElement"])]

        faults = [
            ("a relationship to an element that is not there", "does not hold",
             lambda d: d["relationships"][-1].update(relatedSpdxElement="SPDXRef-Package-gone")),
            ("a package that contains files, with filesAnalyzed false",
             "filesAnalyzed false but contains files",
             lambda d: package(d, "qrbmp").update(filesAnalyzed=False)),
            ("a package that contains files, without a verification code",
             "no verification code",
             lambda d: package(d, "qrbmp").pop("packageVerificationCode")),
            ("a verification code over the listed SHA-1s unsorted", "verification code is not",
             lambda d: package(d, "qrbmp")["packageVerificationCode"].update(
                 packageVerificationCodeValue=hashlib.sha1("".join(
                     hashlib.sha1(data).hexdigest() for name, data in shipped.items()
                     if not name.endswith(".spdx.json")).encode()).hexdigest())),
            ("a verification code over the document itself too", "verification code is not",
             lambda d: package(d, "qrbmp")["packageVerificationCode"].update(
                 packageVerificationCodeValue=verification_code(
                     [hashlib.sha1(data).hexdigest() for data in shipped.values()]))),
            ("the verification code leaving out a file that is not shipped", "not shipped",
             lambda d: package(d, "qrbmp")["packageVerificationCode"][
                 "packageVerificationCodeExcludedFiles"].append(prefix + "gone.txt")),
            ("a file's SHA-256 of other bytes", "SHA256 is not that of the file shipped",
             lambda d: file(d, "qrbmp")["checksums"][1].update(
                 checksumValue=hashlib.sha256(b"other").hexdigest())),
            ("a file without its SHA-1", "no SHA1",
             lambda d: file(d, "README.md").update(checksums=file(d, "README.md")["checksums"][1:])),
            ("a file shipped but not described", "neither described nor left out",
             lambda d: drop_file(d, TARBALL)),
            ("a file described under a name not shipped", "described but not shipped",
             lambda d: file(d, "LICENSE").update(fileName=prefix + "COPYING")),
            ("a file in no relationship", "in no relationship",
             lambda d: unrelate(d, "LICENSE")),
            ("two elements of one identifier", "names two elements",
             lambda d: file(d, "LICENSE").update(SPDXID=file(d, "qrbmp")["SPDXID"])),
            ("a relationship type SPDX does not have", "no relationship type",
             lambda d: d["relationships"][-1].update(relationshipType="LINKS")),
            ("a license of the document's own without its text", "whose text",
             lambda d: d.pop("hasExtractedLicensingInfos")),
            ("a package without a supplier", "SPDXRef-Package-libqrencode has no supplier",
             lambda d: package(d, "libqrencode").pop("supplier")),
            ("a tool without its version", "has no version",
             lambda d: d["creationInfo"].update(creators=[
                 creator.rsplit("-", 1)[0] if creator.startswith("Tool:") else creator
                 for creator in d["creationInfo"]["creators"]])),
            ("a document that describes nothing", "DESCRIBES nothing",
             lambda d: d.update(relationships=[relation for relation in d["relationships"]
                                               if relation["relationshipType"] != "DESCRIBES"])),
        ]
        check_license = license_errors()
        if check_license:
            faults.append(("a license that is no SPDX expression", "no SPDX license expression",
                           lambda d: package(d, "musl").update(licenseConcluded="MIT-ish")))
        self.assertEqual(spdx_problems(good, shipped, check_license), [])
        for label, expected, plant in faults:
            with self.subTest(label):
                document = copy.deepcopy(good)
                plant(document)
                problems = spdx_problems(document, shipped, check_license)
                self.assertTrue([problem for problem in problems if expected in problem],
                                problems)
        if check_license is None:
            self.skipTest("the license expression fault was not planted: this Python has no "
                          "license_expression (python3-license-expression)")

    def test_bill_of_materials_names_each_component(self):
        for archive in ARCHIVES:
            files = self.archives[archive]
            binary = self.binary_name(archive)
            document = json.loads(files["qrbmp.spdx.json"])
            packages = {package["name"]: package for package in document["packages"]}
            prefix = "./" + (self.folders[archive] + "/" if self.folders[archive] else "")
            described = {entry["fileName"]: entry for entry in document["files"]}
            with self.subTest(archive=archive, check="document"):
                self.assertEqual(document["creationInfo"]["created"],
                                 time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.epoch)))
                self.assertEqual(sorted(packages), sorted(["qrbmp"] + LINKED[archive]))
                self.assertEqual(packages["qrbmp"]["packageFileName"], archive)
                self.assertEqual(document["creationInfo"]["creators"],
                                 ["Organization: The qrbmp developers",
                                  "Tool: qrbmp-release-manifest-" + self.version])
            with self.subTest(archive=archive, check="the binary by its SHA-256"):
                entry = described[prefix + binary]
                self.assertIn({"algorithm": "SHA256",
                               "checksumValue": hashlib.sha256(files[binary]).hexdigest()},
                              entry["checksums"])
                self.assertIn(hashlib.sha256(files[binary]).hexdigest(), entry["comment"])
                links = {(relation["spdxElementId"], relation["relatedSpdxElement"])
                         for relation in document["relationships"]
                         if relation["relationshipType"] == "STATIC_LINK"}
                self.assertEqual(links, {(entry["SPDXID"], packages[name]["SPDXID"])
                                         for name in LINKED[archive]})
                self.assertIn({"spdxElementId": entry["SPDXID"],
                               "relationshipType": "GENERATED_FROM",
                               "relatedSpdxElement": described[prefix + TARBALL]["SPDXID"]},
                              document["relationships"])
            with self.subTest(archive=archive, check="libqrencode"):
                qrencode = packages["libqrencode"]
                self.assertEqual((qrencode["versionInfo"], qrencode["licenseConcluded"],
                                  qrencode["checksums"]),
                                 ("4.1.1", "LGPL-2.1-or-later",
                                  [{"algorithm": "SHA256", "checksumValue": TARBALL_SHA256}]))
                # Fetched from Debian's archive (the upstream tarball of its
                # source package), written by libqrencode's author.
                self.assertEqual((qrencode["supplier"], qrencode["originator"]),
                                 ("Organization: Debian", "Person: Kentaro Fukuchi"))
            if archive != WINDOWS_ZIP:
                with self.subTest(archive=archive, check="musl"):
                    musl = packages["musl"]
                    arch = LINUX_MACHINES[LINUX_TARS[archive]]["debian"]
                    self.assertEqual(musl["versionInfo"], self.musl_version)
                    # What it links (test_musl_licenses_...), among what
                    # musl's copyright file declares.
                    self.assertLessEqual(set(musl["licenseConcluded"].split(" AND ")),
                                         set(musl["licenseDeclared"].split(" AND ")))
                    self.assertEqual(
                        [ref["referenceLocator"] for ref in musl["externalRefs"]],
                        ["pkg:deb/debian/musl-dev@%s?arch=%s" % (self.musl_version, arch)])
            if archive == WINDOWS_ZIP:
                with self.subTest(archive=archive, check="mingw-w64-runtime"):
                    mingw = packages["mingw-w64-runtime"]
                    # What it links, per member, among what the copyright
                    # file gives the runtime's source; the start file of a
                    # program with wmain among them.
                    self.assertLessEqual(set(mingw["licenseConcluded"].split(" AND ")),
                                         set(mingw["licenseDeclared"].split(" AND ")))
                    self.assertIn("the start file crt2u.o", mingw["licenseComments"])
                    self.assertIn("mingw-w64-crt/crt/ucrtexe.c", mingw["licenseComments"])
            with self.subTest(archive=archive, check="qrbmp"):
                self.assertEqual((packages["qrbmp"]["licenseConcluded"],
                                  packages["qrbmp"]["sourceInfo"].split()[1]),
                                 ("MIT", self.commit + ","))

    def test_musl_licenses_are_those_of_what_each_binary_links(self):
        # What a binary links of libc.a, read from the binary: the members
        # that alone define a symbol that it defines (a superset of what
        # the linker took: a weak stand-in that the link made local counts
        # too); and its start files, which every static binary has. Their
        # licenses, by release-manifest.py's reading of Debian's copyright
        # file (checked on its own by tests/release/release_manifest_test.py),
        # are those of the bill of materials and the notice.
        manifest = release_manifest()
        for archive, machine in sorted(LINUX_TARS.items()):
            files = self.archives[archive]
            deb = musl_deb(machine)
            nm = LINUX_MACHINES[machine]["compiler"] + "-nm"
            with tempfile.TemporaryDirectory() as folder:
                binary = os.path.join(folder, "qrbmp")
                with open(binary, "wb") as f:
                    f.write(files["qrbmp"])
                subprocess.run(["dpkg-deb", "-x", deb, folder], check=True)
                libc = [os.path.join(root, "libc.a") for root, _, names in os.walk(folder)
                        if "libc.a" in names]
                linked = defined_symbols(nm, binary)
                members = set()
                for symbol, owners in defined_symbols(nm, libc[0]).items():
                    if symbol in linked and len(owners) == 1:
                        members |= owners
                with open(os.path.join(folder, "usr/share/doc/musl-dev/copyright"),
                          encoding="utf-8") as f:
                    copyright_text = f.read()
            starts = [("start", name) for name in ["crti.o", "crtn.o", "rcrt1.o"]]
            found, _ = manifest.musl_licenses(
                copyright_text, sorted(("member", name) for name in members) + starts,
                manifest.LINUX_MACHINES[machine]["host"].split("-")[0])
            expected = manifest.license_expression(found)
            document = json.loads(files["qrbmp.spdx.json"])
            musl = next(entry for entry in document["packages"] if entry["name"] == "musl")
            notice = " ".join(files["musl-NOTICE.txt"].decode().split())
            with self.subTest(archive=archive):
                self.assertEqual(musl["licenseConcluded"], expected)
                self.assertIn("License (SPDX): %s." % expected, notice)
                for license, linked_files in found.items():
                    if license != "MIT":
                        for name, pattern in linked_files:
                            self.assertIn(name, musl["licenseComments"])
                            self.assertIn(pattern, musl["licenseComments"])

    def test_toolchain_record_names_the_packages_and_the_binary(self):
        for archive in ARCHIVES:
            files = self.archives[archive]
            binary = self.binary_name(archive)
            record = files["qrbmp.buildinfo"].decode().replace("\r\n", "\n")
            for label, line in [
                ("commit", "Commit: %s" % self.commit),
                ("date", "Source-Date-Epoch: %d" % self.epoch),
                ("binary", " %s %d %s" % (hashlib.sha256(files[binary]).hexdigest(),
                                          len(files[binary]), binary)),
                ("tarball", " %s %d %s" % (TARBALL_SHA256, len(files[TARBALL]), TARBALL)),
            ] + [(package, " %s:[a-z0-9]+ \\(= %s\\)" % (re.escape(package),
                                                          re.escape(package_version(package))))
                 for package in TOOLCHAIN[archive]]:
                with self.subTest(archive=archive, check=label):
                    pattern = line if label in TOOLCHAIN[archive] else re.escape(line)
                    self.assertRegex(record, r"(?m)^%s,?$" % pattern)
            if archive != WINDOWS_ZIP:
                # Unpacked, not installed: in a field of its own, with the
                # package file's checksum.
                with self.subTest(archive=archive, check="musl-dev"):
                    arch = LINUX_MACHINES[LINUX_TARS[archive]]["debian"]
                    fields = dict(re.findall(r"(?m)^([\w-]+):((?:.*)(?:\n .*)*)", record))
                    deb = os.path.join(lib_sh("DOWNLOADS"),
                                       "musl-dev_%s_%s.deb" % (self.musl_version, arch))
                    self.assertNotIn("musl", fields["Installed-Build-Depends"])
                    self.assertEqual(fields["Unpacked-Build-Depends"].strip(),
                                     "musl-dev:%s (= %s)" % (arch, self.musl_version))
                    self.assertEqual(fields["Unpacked-Checksums-Sha256"].strip(), "%s %d %s" % (
                        hashlib.sha256(read(deb)).hexdigest(), os.path.getsize(deb),
                        os.path.basename(deb)))

    def test_shipped_readmes_link_only_what_their_archive_holds(self):
        for archive in ARCHIVES:
            readme = "README.txt" if archive == WINDOWS_ZIP else "README.md"
            with self.subTest(archive=archive):
                self.assertEqual(readme_problems(readme, self.archives[archive][readme].decode(),
                                                 set(self.archives[archive])), [])

    def test_readme_checks_catch_links_outside_the_archive(self):
        names = set(self.archives["qrbmp-linux-x86_64.tar.gz"])
        # The developers' README, once shipped in the Linux archive, linked
        # a picture and a page that the archive does not hold.
        developers = git("show", "HEAD:README.md").decode()
        problems = readme_problems("README.md", developers, names)
        for expected in ["links docs/example.png", "links BENCHMARKS.md", "names BENCHMARKS.md"]:
            with self.subTest(expected):
                self.assertTrue([problem for problem in problems if expected in problem],
                                problems)
        for label, readme, text, expected in [
            ("a link to a file held, with a fragment", "README.md",
             "see [the notice](musl-NOTICE.txt#top)", []),
            ("a link to a file not held", "README.md", "see [the notice](glibc-NOTICE.txt)",
             ["README.md links glibc-NOTICE.txt, which the archive does not hold",
              "README.md names glibc-NOTICE.txt, which the archive does not hold"]),
            ("a reference link to the web", "README.md",
             "see [libqrencode][home]\n\n[home]: https://example.org/qrencode\n",
             ["README.md links https://example.org/qrencode, outside the archive"]),
            ("a web address in plain text", "README.txt", "see https://example.org/ for more",
             ["README.txt names https://example.org/, outside the archive"]),
            ("a file name in plain text, not held", "README.txt",
             "Its notice is glibc-NOTICE.txt.", [
                 "README.txt names glibc-NOTICE.txt, which the archive does not hold"]),
            ("names published beside the archive", "README.txt",
             "Check qrbmp-linux-x86_64.tar.gz against SHA256SUMS; qrbmp writes qr.bmp.", []),
        ]:
            with self.subTest(label):
                self.assertEqual(readme_problems(readme, text, names), expected)

    def test_zip_entries_are_in_name_order_with_the_commits_date_and_plain_modes(self):
        # DOS dates count seconds in twos, and zip rounds an odd one up.
        date = time.gmtime(self.epoch + self.epoch % 2)[:6]
        for name in [WINDOWS_ZIP, SOURCE_ZIP]:
            with zipfile.ZipFile(os.path.join(self.folder, name)) as archive:
                entries = archive.infolist()
            with self.subTest(name):
                self.assertEqual([entry.filename for entry in entries],
                                 sorted(entry.filename for entry in entries))
                self.assertEqual({entry.date_time for entry in entries}, {date})
                self.assertEqual({entry.extra for entry in entries}, {b""})
                modes = {entry.filename: entry.external_attr >> 16 for entry in entries}
                self.assertLessEqual(set(modes.values()), {0o100644, 0o100755})
                if name == WINDOWS_ZIP:
                    self.assertEqual(modes["qrbmp.exe"], 0o100755)

    def test_tar_entries_are_in_name_order_with_the_commits_date_and_no_owner(self):
        for name in sorted(LINUX_TARS):
            data = read(self.folder, name)
            # gzip -n: no name and no time in gzip's header (bytes 4 to 7,
            # and the FNAME flag in byte 3).
            with self.subTest(name, check="gzip header"):
                self.assertEqual((data[:3], data[3] & 0x08, data[4:8]),
                                 (b"\x1f\x8b\x08", 0, b"\0\0\0\0"))
            with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as archive:
                entries = archive.getmembers()
            with self.subTest(name, check="order"):
                self.assertEqual([entry.name for entry in entries],
                                 sorted(entry.name for entry in entries))
            for entry in entries:
                with self.subTest(name, entry=entry.name):
                    self.assertEqual((entry.mtime, entry.uid, entry.gid, entry.uname, entry.gname),
                                     (self.epoch, 0, 0, "", ""))
                    expected = 0o755 if entry.isdir() or entry.name.endswith("/qrbmp") else 0o644
                    self.assertEqual((entry.mode, entry.isdir() or entry.isfile()),
                                     (expected, True))

    def test_linux_binaries_are_static_and_of_their_machine(self):
        for archive, machine in sorted(LINUX_TARS.items()):
            with tempfile.TemporaryDirectory() as folder:
                binary = os.path.join(folder, "qrbmp")
                with open(binary, "wb") as f:
                    f.write(self.archives[archive]["qrbmp"])
                segments = subprocess.run(["readelf", "-l", "-W", binary], check=True,
                                          stdout=subprocess.PIPE, universal_newlines=True).stdout
                dynamic = subprocess.run(["readelf", "-d", "-W", binary], check=True,
                                         stdout=subprocess.PIPE, universal_newlines=True).stdout
            with self.subTest(archive, check="machine"):
                # e_machine, after a little-endian ELF header's identification.
                data = self.archives[archive]["qrbmp"]
                self.assertEqual((data[:4], data[5], int.from_bytes(data[18:20], "little")),
                                 (b"\x7fELF", 1, LINUX_MACHINES[machine]["elf"]))
            with self.subTest(archive, check="no loader (PT_INTERP)"):
                self.assertNotRegex(segments, r"(?m)^\s*INTERP\s")
            with self.subTest(archive, check="no library (DT_NEEDED)"):
                self.assertNotIn("(NEEDED)", dynamic)

    def test_linux_binaries_run_alone_and_write_the_linux_builds_picture(self):
        long_text = "a" * 1273
        unreached = []
        for archive, machine in sorted(LINUX_TARS.items()):
            emulator = LINUX_MACHINES[machine]["emulator"]
            found = None
            if emulator:
                found = shutil.which(emulator)
                if not found:
                    unreached.append("%s (no %s here)" % (archive, emulator))
                    continue
            # Under qemu-user on each CPU that the machine's line names, so
            # that an instruction the oldest of them lacks ends the run.
            cases = [(cpu, label, text) for cpu in LINUX_MACHINES[machine]["cpus"]
                     for label, text in [("version 1", "Hello"), ("version 40", long_text),
                                         ("8-bit text", "grüße, 日本")]]
            for cpu, label, text in cases:
                runner = ([found] if found else []) + (["-cpu", cpu] if cpu else [])
                with self.subTest(archive=archive, cpu=cpu or "default", text=label), \
                        tempfile.TemporaryDirectory() as root:
                    pictures = []
                    for name, source in [("release", None), ("reference", REFERENCE)]:
                        folder = os.path.join(root, name)
                        os.mkdir(folder)
                        binary = os.path.join(folder, "qrbmp")
                        if source is None:
                            with open(binary, "wb") as f:
                                f.write(self.archives[archive]["qrbmp"])
                            os.chmod(binary, 0o755)
                        else:
                            shutil.copy(source, binary)
                        # From a folder of its own, with nothing in the
                        # environment: no PATH, no locale, no library path.
                        empty = os.path.join(root, name + "-cwd")
                        os.mkdir(empty)
                        command = ["env", "-i"] + (runner if source is None else []) + [binary]
                        run = subprocess.run(command + [text], cwd=empty,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""),
                                         name)
                        self.assertEqual(sorted(os.listdir(folder)), ["qr.bmp", "qrbmp"])
                        self.assertEqual(os.listdir(empty), [])
                        pictures.append(read(folder, "qr.bmp"))
                    self.assertEqual(pictures[0], pictures[1])
        if unreached:
            self.skipTest("not run: " + ", ".join(unreached))

    def test_binaries_write_the_pictures_their_readme_gives(self):
        """Each binary, run as a user would after unpacking (the ARM ones
        under qemu-user, the Windows one under Wine in a fresh prefix),
        writes for each text of its README's table the picture whose SHA-256
        the table gives."""
        unreached = []
        wine = shutil.which("wine64") or shutil.which("wine64", path="/usr/lib/wine")
        for archive in ARCHIVES:
            readme = "README.txt" if archive == WINDOWS_ZIP else "README.md"
            rows = PICTURE_ROW.findall(self.archives[archive][readme].decode())
            with self.subTest(archive=archive, check="the README's table"):
                self.assertEqual([text for text, _ in rows], ["Hello, world", "Crème brûlée"])
            environment = {}
            if archive == WINDOWS_ZIP:
                runner = [wine] if wine else None
                environment = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
                               "LC_ALL": "C.UTF-8", "HOME": tempfile.gettempdir()}
            else:
                emulator = LINUX_MACHINES[LINUX_TARS[archive]]["emulator"]
                found = shutil.which(emulator) if emulator else None
                runner = [found] if found else None if emulator else []
            if runner is None:
                unreached.append(archive)
                continue
            binary = self.binary_name(archive)
            with tempfile.TemporaryDirectory() as root:
                folder = os.path.join(root, "unpacked")
                os.mkdir(folder)
                with open(os.path.join(folder, binary), "wb") as f:
                    f.write(self.archives[archive][binary])
                os.chmod(os.path.join(folder, binary), 0o755)
                if archive == WINDOWS_ZIP:
                    # A fresh prefix, made first: making it says so on
                    # standard error.
                    environment["WINEPREFIX"] = os.path.join(root, "wine-prefix")
                    subprocess.run(["env", "-i"] + ["%s=%s" % item for item in
                                                    sorted(environment.items())] +
                                   runner + ["wineboot", "--init"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                try:
                    for text, digest in rows:
                        with self.subTest(archive=archive, text=text):
                            for _ in range(3):
                                run = subprocess.run(["env", "-i"] + [
                                    "%s=%s" % item for item in sorted(environment.items())] +
                                    runner + [os.path.join(folder, binary), text], cwd=root,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                                if not WINE_FAILURE.fullmatch(run.stderr):
                                    break
                            self.assertEqual((run.returncode, run.stdout, run.stderr),
                                             (0, b"", b""))
                            self.assertEqual(hashlib.sha256(read(folder, "qr.bmp")).hexdigest(),
                                             digest)
                finally:
                    if archive == WINDOWS_ZIP:
                        subprocess.run(["env", "WINEPREFIX=" + environment["WINEPREFIX"],
                                        os.path.join(os.path.dirname(os.path.realpath(wine)),
                                                     "wineserver"), "-k"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if unreached:
            self.skipTest("no emulator here for " + ", ".join(unreached))

    def test_linux_quick_start_works_as_typed(self):
        """The shell lines of the x86-64 archive's README, typed in order by
        a user whose archive and SHA256SUMS are in ~/Downloads, print what
        the README says they print and leave the picture it names."""
        archive = "qrbmp-linux-x86_64.tar.gz"
        readme = self.archives[archive]["README.md"].decode()
        typed = "".join(re.findall(r"^```sh\n(.*?)^```$", readme, re.M | re.S))
        with tempfile.TemporaryDirectory() as home:
            downloads = os.path.join(home, "Downloads")
            os.mkdir(downloads)
            for name in [archive, "SHA256SUMS"]:
                shutil.copy(os.path.join(self.folder, name), downloads)
            run = subprocess.run(["bash"], input=typed.encode(), cwd=home,
                                 env={"HOME": home, "PATH": os.environ["PATH"],
                                      "LC_ALL": "C.UTF-8"},
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            said = [text.encode() for text in
                    re.findall(r"answers `(.*?: OK)`|The run prints\s+`( \[status 0\])`|"
                               r"prints `(NULL returned \[status 255\])`", readme)
                    for text in text if text]
            self.assertEqual(said, [archive.encode() + b": OK", b" [status 0]",
                                    b"NULL returned [status 255]"], "what the README says")
            self.assertEqual((run.stdout, run.stderr, run.returncode),
                             (b"\n".join(said) + b"\n", b"", 0), typed)
            picture = re.search(r"^writes `~/(.*?)`", readme, re.M).group(1)
            self.assertEqual(hashlib.sha256(read(home, picture)).hexdigest(),
                             dict(PICTURE_ROW.findall(readme))["Hello, world"])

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

    def test_binaries_and_relink_files_hold_no_path_of_their_build(self):
        for archive in ARCHIVES:
            names = [self.binary_name(archive)] + [name for name in self.archives[archive]
                                                   if name.startswith("relink/")]
            for path in {CHECKOUT, os.path.realpath(CHECKOUT)}:
                with self.subTest(archive=archive, path=path):
                    self.assertEqual([name for name in names
                                      if path.encode() in self.archives[archive][name]], [])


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
