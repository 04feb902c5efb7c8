#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Reads back from a built executable the hardening that cmake/hardening.cmake
asks for, and fails when any of it is lost.

ELF (readelf, objdump): a position-independent executable, full RELRO
(a GNU_RELRO segment and immediate binding), a stack that cannot be
executed, and in qrbmp's own functions calls of __stack_chk_fail (the stack
protector), of the fortified __*_chk functions (_FORTIFY_SOURCE) and an
endbr64 at the start of main (-fcf-protection).

PE (the MinGW-w64 objdump): DllCharacteristics DYNAMIC_BASE, NX_COMPAT and
HIGH_ENTROPY_VA, the relocations that DYNAMIC_BASE needs, __stack_chk_fail
and __stack_chk_guard linked in and called from qrbmp's own functions, and
an endbr64 at the start of main.

Where libqrencode is linked in (built from its tarball), its functions are
held to the same: calls of __stack_chk_fail (and on ELF of __*_chk) and an
endbr64 at the start of QRcode_encodeString.

    hardening_test.py --binary qrbmp --readelf readelf --objdump objdump [--fortify no]

--fortify no leaves out the _FORTIFY_SOURCE check, for a build without
optimisation, where the headers cannot fortify.
"""

import argparse
import re
import subprocess
import sys
import unittest

import case_report

BINARY = None
READELF = None
OBJDUMP = None
FORTIFY = True

# qrbmp's own functions, by the names they are defined with (C++ mangles
# the record and its operation into the symbol), and libqrencode's, with the
# function that each must start with endbr64.
GROUPS = {
    "qrbmp": (re.compile(r"^(main|.*(SymbolBitmap_|OutputPath_|Platform_)\w+)$"), "main"),
    "libqrencode": (re.compile(r"^(QRcode|QRinput|QRraw|Mask|MMask|RSECC|"
                               r"BitStream|Split|FrameFiller)_\w+$"), "QRcode_encodeString"),
}
# A function's first line and a call in `objdump -d`, which names the target
# as <symbol> or <symbol@plt>.
FUNCTION_START = re.compile(r"^[0-9a-f]+ <(?P<name>[^>]+)>:$")
CALL = re.compile(r"\bcall\w*\s+[0-9a-f]+ <(?P<target>[^>+@]+)(@plt)?>")


def run(*command):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout


def disassembly(objdump, path):
    """{function: (first instruction, {called symbols})} from `objdump -d`."""
    functions = {}
    name = None
    for line in run(objdump, "-d", "--no-show-raw-insn", "-w", path).splitlines():
        start = FUNCTION_START.match(line)
        if start:
            name = start.group("name")
            functions[name] = [None, set()]
            continue
        if name is None or not line.startswith(" ") or ":\t" not in line:
            continue
        instruction = line.split(":\t", 1)[1].strip()
        if functions[name][0] is None:
            functions[name][0] = instruction
        call = CALL.search(instruction)
        if call:
            functions[name][1].add(call.group("target"))
    return {name: (first, calls) for name, (first, calls) in functions.items()}


class Hardening(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(BINARY, "rb") as f:
            magic = f.read(4)
        cls.elf = magic == b"\x7fELF"
        if not cls.elf and magic[:2] != b"MZ":
            raise ValueError("%s is neither ELF nor PE" % BINARY)
        functions = disassembly(OBJDUMP, BINARY)
        # qrbmp always; libqrencode where it is linked in.
        cls.groups = {}
        for group, (pattern, entry) in GROUPS.items():
            members = {name: value for name, value in functions.items() if pattern.match(name)}
            if group == "qrbmp" or entry in members:
                cls.groups[group] = (members, entry)

    def for_each_group(self, check):
        for group, (members, entry) in self.groups.items():
            with self.subTest(group):
                check(group, members, entry)

    def assert_called(self, wanted, what):
        def check(group, members, _):
            callers = [name for name, (_, calls) in members.items()
                       if any(wanted(target) for target in calls)]
            self.assertTrue(callers, "no function of %s calls %s" % (group, what))
        self.for_each_group(check)

    def test_own_functions_are_found(self):
        self.assertIn("main", self.groups["qrbmp"][0], "no symbol table to read the functions from")

    def test_stack_protector(self):
        self.assert_called(lambda target: target == "__stack_chk_fail", "__stack_chk_fail")
        if not self.elf:
            symbols = run(OBJDUMP, "-t", BINARY)
            for symbol in ["__stack_chk_fail", "__stack_chk_guard"]:
                with self.subTest(symbol):
                    self.assertRegex(symbols, r"\s%s\n" % symbol)

    def test_control_flow_protection(self):
        self.for_each_group(lambda group, members, entry: self.assertEqual(
            members.get(entry, (None,))[0], "endbr64", entry))

    def test_fortified_calls(self):
        if not self.elf or not FORTIFY:
            self.skipTest("PE: MinGW-w64 fortifies inline, without __*_chk functions"
                          if not self.elf else "built without _FORTIFY_SOURCE (--fortify no)")
        self.assert_called(lambda target: re.fullmatch(r"__\w+_chk", target),
                           "a fortified __*_chk function")

    def test_elf_layout(self):
        if not self.elf:
            self.skipTest("not ELF")
        header = run(READELF, "-h", "-W", BINARY)
        segments = run(READELF, "-l", "-W", BINARY)
        dynamic = run(READELF, "-d", "-W", BINARY)
        flags = " ".join(re.findall(r"\((?:FLAGS|FLAGS_1)\)\s+Flags: (.*)", dynamic)).split()
        stack = re.search(r"^\s*GNU_STACK\s.*\s(R?W?E?)\s+0x[0-9a-f]+$", segments, re.M)
        for label, good in [
            ("position-independent (ET_DYN)", re.search(r"Type:\s+DYN\b", header)),
            ("PIE flag", "PIE" in flags),
            ("RELRO segment", re.search(r"^\s*GNU_RELRO\s", segments, re.M)),
            ("immediate binding", "BIND_NOW" in flags or "NOW" in flags),
            ("stack segment", stack),
            ("stack not executable", stack and "E" not in stack.group(1)),
        ]:
            with self.subTest(label):
                self.assertTrue(good, label)

    def test_pe_dll_characteristics(self):
        if self.elf:
            self.skipTest("not PE")
        headers = run(OBJDUMP, "-p", "-h", BINARY)
        characteristics = re.search(r"^DllCharacteristics\s+([0-9a-f]+)$", headers, re.M)
        self.assertIsNotNone(characteristics)
        value = int(characteristics.group(1), 16)
        for label, bit in [("HIGH_ENTROPY_VA", 0x0020), ("DYNAMIC_BASE", 0x0040),
                           ("NX_COMPAT", 0x0100)]:
            with self.subTest(label):
                self.assertTrue(value & bit, "%s not set in %#06x" % (label, value))
        with self.subTest("relocations, without which DYNAMIC_BASE cannot move it"):
            self.assertRegex(headers, r"\n\s*\d+\s+\.reloc\s")


def main():
    global BINARY, READELF, OBJDUMP, FORTIFY
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--fortify", choices=["yes", "no"], default="yes")
    options, rest = parser.parse_known_args()
    BINARY, READELF, OBJDUMP = options.binary, options.readelf, options.objdump
    FORTIFY = options.fortify == "yes"
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
