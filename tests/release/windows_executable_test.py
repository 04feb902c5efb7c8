#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Checks of the Windows executable that Wine cannot make, read with pefile
(Debian: python3-pefile): it is a 64-bit console program, imports no DLL
beyond the system's own, carries the application manifest as its resource,
which xmllint reads as well-formed XML with the rights and DPI settings it
must ask for, and carries a version resource with the project's version and
LICENSE's copyright line.

    windows_executable_test.py --exe qrbmp.exe --manifest src/qrbmp.manifest \
        --version 1.0.0 --license LICENSE
"""

import argparse
import os
import subprocess
import sys
import unittest

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "runner"))
import case_report  # noqa: E402 - tests/runner/case_report.py

EXE = None
MANIFEST = None
VERSION = None
LICENSE = None

CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
VS_VERSION_INFO = 1
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 1
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def resource_data(pe, kind, ident):
    """The bytes of resource number `ident` of type `kind`, in its first
    language, or None."""
    for kinds in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kinds.id != kind:
            continue
        for names in kinds.directory.entries:
            if names.id == ident:
                entry = names.directory.entries[0].data.struct
                return pe.get_data(entry.OffsetToData, entry.Size)
    return None


ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
WINDOWS_SETTINGS = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"


def element_path(*steps):
    return "".join("/*[local-name()='%s' and namespace-uri()='%s']" % (name, namespace)
                   for namespace, name in steps)


EXECUTION_LEVEL = element_path((ASM_V1, "assembly"), (ASM_V3, "trustInfo"), (ASM_V3, "security"),
                               (ASM_V3, "requestedPrivileges"),
                               (ASM_V3, "requestedExecutionLevel"))
DPI_AWARE = element_path((ASM_V1, "assembly"), (ASM_V3, "application"),
                         (ASM_V3, "windowsSettings"), (WINDOWS_SETTINGS, "dpiAware"))


def xmllint(document, *options):
    return subprocess.run(["xmllint", *options, "-"], input=document, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


class WindowsExecutable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)
        with open(MANIFEST, "rb") as f:
            cls.manifest = f.read()
        with open(LICENSE) as f:
            # REUSE-IgnoreStart
            cls.copyright = next(line.strip() for line in f if line.startswith("Copyright "))
            # REUSE-IgnoreEnd

    def test_is_a_64_bit_console_program(self):
        self.assertEqual((self.pe.FILE_HEADER.Machine, self.pe.OPTIONAL_HEADER.Magic,
                          self.pe.OPTIONAL_HEADER.Subsystem),
                         (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
                          pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS,
                          pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]))

    def test_needs_no_dll_beyond_the_systems_own(self):
        dlls = {entry.dll.decode("ascii").lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertIn("kernel32.dll", dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_has_no_time_stamp(self):
        # The same commit gives the same bytes at any time: the linker's
        # time stamp is left out (--no-insert-timestamp), in the file header
        # and in any debug directory.
        stamps = [("file header", self.pe.FILE_HEADER.TimeDateStamp)]
        for entry in getattr(self.pe, "DIRECTORY_ENTRY_DEBUG", []):
            stamps.append(("debug directory", entry.struct.TimeDateStamp))
        self.assertEqual([(where, stamp) for where, stamp in stamps if stamp != 0], [])

    def test_carries_the_manifest_as_its_resource(self):
        self.assertEqual(resource_data(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"],
                                       CREATEPROCESS_MANIFEST_RESOURCE_ID), self.manifest)

    def test_manifest_asks_for_the_users_rights_and_declares_dpi_awareness(self):
        check = xmllint(self.manifest, "--noout")
        self.assertEqual((check.returncode, check.stderr), (0, b""))
        for label, query, value in [
            ("execution level", "string(%s/@level)" % EXECUTION_LEVEL, "asInvoker"),
            ("UI access", "string(%s/@uiAccess)" % EXECUTION_LEVEL, "false"),
            ("DPI awareness", "normalize-space(%s)" % DPI_AWARE, "true"),
        ]:
            with self.subTest(label):
                answer = xmllint(self.manifest, "--xpath", query)
                self.assertEqual(answer.stdout.decode().strip(), value)

    def test_fixed_version_is_the_project_version(self):
        data = resource_data(self.pe, pefile.RESOURCE_TYPE["RT_VERSION"], VS_VERSION_INFO)
        self.assertIsNotNone(data, "no version resource")
        info = self.pe.VS_VERSIONINFO[0]
        self.assertEqual((info.Key, info.Length), (b"VS_VERSION_INFO", len(data)))
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        major, minor, patch = (int(part) for part in VERSION.split("."))
        number = ((major << 16) | minor, patch << 16)
        self.assertEqual((fixed.Signature, (fixed.FileVersionMS, fixed.FileVersionLS),
                          (fixed.ProductVersionMS, fixed.ProductVersionLS), fixed.FileFlags,
                          fixed.FileOS, fixed.FileType),
                         (VS_FIXEDFILEINFO_SIGNATURE, number, number, 0, VOS_NT_WINDOWS32,
                          VFT_APP))

    def test_version_strings_name_the_program_its_version_and_copyright(self):
        blocks = {block.Key: block for block in self.pe.FileInfo[0]}
        translation = blocks[b"VarFileInfo"].Var[0].entry[b"Translation"]
        language, code_page = (int(part, 16) for part in translation.split())
        # Windows shows the string table that the translation names.
        tables = blocks[b"StringFileInfo"].StringTable
        self.assertEqual([table.LangID.decode() for table in tables],
                         ["%04X%04X" % (language, code_page)])
        strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
        for name, value in [
            ("FileVersion", VERSION),
            ("ProductVersion", VERSION),
            ("ProductName", "qrbmp"),
            ("OriginalFilename", "qrbmp.exe"),
            ("LegalCopyright", self.copyright),
        ]:
            with self.subTest(name):
                self.assertEqual(strings.get(name), value)
        self.assertTrue(strings.get("FileDescription"), "no FileDescription")


def main():
    global EXE, MANIFEST, VERSION, LICENSE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--license", required=True)
    options, rest = parser.parse_known_args()
    EXE, MANIFEST, VERSION, LICENSE = (options.exe, options.manifest, options.version,
                                       options.license)
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
