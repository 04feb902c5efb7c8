#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Checks of the Windows executable that Wine cannot make: it is a 64-bit
console program, imports no DLL beyond the system's own, carries the
application manifest as its resource, which xmllint reads as well-formed
XML with the rights and DPI settings it must ask for, and carries a version
resource with the project's version and LICENSE's copyright line.

    windows_executable_test.py --exe qrbmp.exe --manifest src/qrbmp.manifest \
        --version 1.0.0 --license LICENSE
"""

import argparse
import struct
import subprocess
import sys
import unittest

EXE = None
MANIFEST = None
VERSION = None
LICENSE = None

IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
RT_VERSION = 16
VS_VERSION_INFO = 1
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 1
SUBDIRECTORY = 0x80000000
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


class PortableExecutable:
    """The parts of a PE32+ file read here, by the format's own layout."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(directories)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            _, virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise ValueError("address %#x in no section" % rva)

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        rva, size = self.directories[1]
        dlls = []
        at = self.offset(rva)
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if (lookup, name, thunks) == (0, 0, 0):
                return dlls
            dlls.append(self.string(name))
            at += 20

    def resource(self, kind, ident):
        """The bytes of resource number `ident` of type `kind`, in its first
        language, or None."""
        if self.directories[2][0] == 0:
            return None
        base = self.offset(self.directories[2][0])

        def find(directory, wanted):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                if wanted is None or name == wanted:
                    return target
            return None

        names = find(0, kind)
        if names is None or not names & SUBDIRECTORY:
            return None
        languages = find(names & ~SUBDIRECTORY, ident)
        if languages is None or not languages & SUBDIRECTORY:
            return None
        entry = find(languages & ~SUBDIRECTORY, None)
        if entry is None or entry & SUBDIRECTORY:
            return None
        rva, size = struct.unpack_from("<II", self.data, base + entry)
        start = self.offset(rva)
        return self.data[start:start + size]


def version_node(data, at=0):
    """One node of a version resource, read by the layout that all its nodes
    share: length, value length, type (1: text, its length in characters),
    the key in UTF-16 ending in a zero, the value and the child nodes, each
    part starting on a 4-byte boundary. Returns (key, type, value, children,
    end)."""
    def aligned(offset):
        return (offset + 3) & ~3

    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_start = aligned(key_end + 2)
    value = data[value_start:value_start + value_length * (2 if kind == 1 else 1)]
    children = []
    child = aligned(value_start + len(value))
    while child < end:
        node = version_node(data, child)
        children.append(node)
        child = aligned(node[4])
    return key, kind, value, children, end


def version_text(value):
    return value.decode("utf-16-le").split("\0")[0]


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
        with open(EXE, "rb") as f:
            cls.pe = PortableExecutable(f.read())
        with open(MANIFEST, "rb") as f:
            cls.manifest = f.read()
        with open(LICENSE) as f:
            # REUSE-IgnoreStart
            cls.copyright = next(line.strip() for line in f if line.startswith("Copyright "))
            # REUSE-IgnoreEnd

    def test_is_a_64_bit_console_program(self):
        self.assertEqual((self.pe.machine, self.pe.magic, self.pe.subsystem),
                         (IMAGE_FILE_MACHINE_AMD64, 0x20B, IMAGE_SUBSYSTEM_WINDOWS_CUI))

    def test_needs_no_dll_beyond_the_systems_own(self):
        dlls = {name.lower() for name in self.pe.imported_dlls()}
        self.assertIn("kernel32.dll", dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_carries_the_manifest_as_its_resource(self):
        self.assertEqual(self.pe.resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID),
                         self.manifest)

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

    def version_resource(self):
        data = self.pe.resource(RT_VERSION, VS_VERSION_INFO)
        self.assertIsNotNone(data, "no version resource")
        key, _, fixed, children, end = version_node(data)
        self.assertEqual((key, end), ("VS_VERSION_INFO", len(data)))
        return fixed, {child[0]: child for child in children}

    def test_fixed_version_is_the_project_version(self):
        fixed, _ = self.version_resource()
        major, minor, patch = (int(part) for part in VERSION.split("."))
        signature, _, file_ms, file_ls, product_ms, product_ls, _, flags, os, kind = (
            struct.unpack_from("<10I", fixed))
        number = ((major << 16) | minor, patch << 16)
        self.assertEqual((signature, (file_ms, file_ls), (product_ms, product_ls), flags, os, kind),
                         (VS_FIXEDFILEINFO_SIGNATURE, number, number, 0, VOS_NT_WINDOWS32,
                          VFT_APP))

    def test_version_strings_name_the_program_its_version_and_copyright(self):
        _, blocks = self.version_resource()
        translation = {var[0]: var[2] for var in blocks["VarFileInfo"][3]}["Translation"]
        language, code_page = struct.unpack("<HH", translation)
        # Windows shows the string table that the translation names.
        tables = {table[0]: table for table in blocks["StringFileInfo"][3]}
        self.assertEqual(list(tables), ["%04X%04X" % (language, code_page)])
        strings = {string[0]: version_text(string[2])
                   for string in next(iter(tables.values()))[3]}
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
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
