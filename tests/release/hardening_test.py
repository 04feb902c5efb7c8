#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Reads back from a built executable the hardening that cmake/hardening.cmake
asks for, and fails when any of it is lost.

What the executable is, it reads from the file itself: its format (ELF or
PE), its machine (x86-64, AArch64, 32-bit ARM) and its C library (glibc or
musl, dynamic or static; MinGW-w64's runtime on PE). Each binary is held to
what its C library and machine can give, and the run says first what they
cannot give, and why (no fortified calls with musl, no CET on ARM).

Which functions are qrbmp's own, and libqrencode's where it is built here,
it reads from the objects the build compiled (--own, --qrencode: object
files or static libraries, read with nm): every function defined there,
static ones too, must be in the executable's symbol table, and each is
checked on its own:

- the stack protector: -fstack-protector-strong guards every function that
  keeps an array or a variable whose address is taken in its stack frame,
  and only those. In the machine code such a function forms the address of
  its own frame (x86 `lea N(%rsp),REG` or `mov %rsp,REG`, ARM `add REG, sp,
  #N` or `mov REG, sp`, or the same from the frame pointer), which a
  function that keeps its variables in registers and spill slots never
  does; each function that forms one must call __stack_chk_fail, itself or
  in its cold part;
- CET (x86 only, -fcf-protection): every function visible outside its
  object starts with endbr64 (endbr32 on 32-bit x86), since it may be
  called through a pointer;
- fortified calls (glibc only, -D_FORTIFY_SOURCE): calls of glibc's __*_chk
  functions among the group's functions.

ELF (readelf): a position-independent executable, full RELRO (a GNU_RELRO
segment and immediate binding) and a stack that cannot be executed. PE
(objdump): DllCharacteristics DYNAMIC_BASE, NX_COMPAT and HIGH_ENTROPY_VA,
the relocations that DYNAMIC_BASE needs, and __stack_chk_fail and
__stack_chk_guard linked in.

    hardening_test.py --binary qrbmp --own OBJECT... [--qrencode LIBRARY...]
                      [--readelf readelf] [--objdump objdump] [--nm nm]
                      [--fortify no] [--probe LIBRARY]

--objdump and --nm default to the binutils of the binary's machine
(x86_64-w64-mingw32-objdump for PE, aarch64-linux-gnu-objdump ...), --nm to
the --objdump given with "objdump" replaced by "nm". --fortify no leaves
out the fortified calls, for a build without optimisation, where the
headers cannot fortify. --probe names the library built from
tests/helpers/hardening_probe.cpp with the same flags, whose functions show
what qrbmp's own code gives no occasion for: a frame of many pages, which
must be probed page by page (-fstack-clash-protection on ELF, ___chkstk_ms on
PE), and a copy into a block of a size known only at run time, which
_FORTIFY_SOURCE checks at level 3 (glibc with GCC or clang 12 and later) and
not at level 2.
"""

import argparse
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "runner"))
import case_report  # noqa: E402 - tests/runner/case_report.py

BINARY = None
READELF = None
OBJDUMP = None
FORTIFY = True
NM = None
OWN = []
QRENCODE = []
PROBE = None

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "scripts", "lib"))
import linux_machines  # noqa: E402 - scripts/lib/linux_machines.py

# The instruction sets whose machine code this reads, by ELF machine number
# (e_machine); a machine of another one is named by its line in
# cmake/linux-machines.txt.
INSTRUCTION_SETS = {62: "x86-64", 183: "AArch64", 40: "32-bit ARM", 3: "32-bit x86"}
# Each machine's instruction set and the prefix of the binutils that read
# its ELF files on Debian, and qemu-user's emulator that runs its code on
# another machine: the Linux release machines' from their list (qemu-user's
# own name, qemu-MACHINE-static, for the machine that runs its own), and
# 32-bit x86, a machine that only a build by hand has.
ELF_MACHINES = {3: ("32-bit x86", "i686-linux-gnu-")}
EMULATORS = {"32-bit x86": "qemu-i386-static"}
for _machine in linux_machines.read().values():
    _label = INSTRUCTION_SETS.get(_machine.elf, _machine.name)
    ELF_MACHINES[_machine.elf] = (_label, _machine.compiler + "-")
    EMULATORS[_label] = _machine.emulator or "qemu-%s-static" % _machine.name
PE_MACHINES = {0x8664: ("x86-64", "x86_64-w64-mingw32-"), 0x14C: ("32-bit x86", "i686-w64-mingw32-")}
X86 = ("x86-64", "32-bit x86")
# The machine this runs on (uname -m), as ELF_MACHINES names it.
HOST_MACHINES = {"x86_64": "x86-64", "aarch64": "AArch64", "armv6l": "32-bit ARM",
                 "armv7l": "32-bit ARM", "armv8l": "32-bit ARM", "i686": "32-bit x86"}

# A function's first line and a call or jump to another function in
# `objdump -d`, which names the target as <symbol> or <symbol@plt>.
FUNCTION_START = re.compile(r"^[0-9a-f]+ <(?P<name>[^>]+)>:$")
CALL = re.compile(r"^(call|jmp|bl|blx|b)\w*(\.\w+)?\s+[0-9a-f]+ <(?P<target>[^>+@]+)(@\w+)?>")
# The part of a function that GCC moves out of line (main.cold), checked
# with the function; a clone of one (decodeUtf8.part.0, .isra.0) is a
# function of its own.
COLD_PART = re.compile(r"^(?P<name>.+)\.cold(\.\d+)?$")


def run(*command):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout


def tool(name, prefix):
    """binutils' `name` for the machine with the tool prefix `prefix`: the
    prefixed one, or the plain one where the machine is this one's."""
    if shutil.which(prefix + name):
        return prefix + name
    return name


class Facts:
    """What the binary is: format, machine, C library, and whether it is
    linked statically."""

    def __init__(self, path):
        with open(path, "rb") as f:
            head = f.read(4096)
        self.format = None
        if head[:4] == b"\x7fELF":
            self.format = "ELF"
            order = "little" if head[5] == 1 else "big"
            number = int.from_bytes(head[18:20], order)
            self.machine, self.prefix = ELF_MACHINES.get(number, ("ELF machine %d" % number, ""))
        elif head[:2] == b"MZ":
            self.format = "PE"
            offset = int.from_bytes(head[0x3C:0x40], "little")
            number = int.from_bytes(head[offset + 4:offset + 6], "little")
            self.machine, self.prefix = PE_MACHINES.get(number, ("PE machine %#x" % number, ""))
        if self.format is None:
            raise ValueError("%s is neither ELF nor PE" % path)

    def read_c_library(self, readelf, symbols):
        if self.format == "PE":
            self.static = True
            self.c_library = "MinGW-w64"
            return
        segments = run(readelf, "-lW", BINARY)
        dynamic = run(readelf, "-dW", BINARY)
        interpreter = re.search(r"\[Requesting program interpreter: (\S+)\]", segments)
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.static = interpreter is None and not needed
        if interpreter and "ld-musl" in interpreter.group(1):
            self.c_library = "musl"
        elif any(re.match(r"libc\.so\.6$", name) for name in needed):
            self.c_library = "glibc"
        elif self.static and "__libc_setup_tls" in symbols:
            self.c_library = "glibc"
        elif self.static and "__init_libc" in symbols:
            self.c_library = "musl"
        else:
            self.c_library = None

    def describe(self):
        return "%s, %s, %s, %s" % (self.format, self.machine, self.c_library or "C library unknown",
                                   "static" if self.static else "dynamic")

    def cannot_have(self):
        """{test method: why this binary cannot have what it checks}."""
        missing = {}
        if self.format != "ELF":
            missing["test_elf_layout"] = "not ELF"
            missing["test_relro_read_only_at_run_time"] = "not ELF"
        if self.format != "PE":
            missing["test_pe_dll_characteristics"] = "not PE"
        if self.machine not in X86:
            missing["test_control_flow_protection"] = (
                "CET (endbr64, -fcf-protection) is x86's; GCC offers no -fcf-protection for %s"
                % self.machine)
        if self.c_library == "musl":
            missing["test_fortified_calls"] = (
                "musl has no fortified functions: -D_FORTIFY_SOURCE is accepted and does nothing")
        elif self.c_library == "MinGW-w64":
            missing["test_fortified_calls"] = (
                "MinGW-w64's headers check sizes in line and call no __*_chk function that could "
                "be read back")
        elif not FORTIFY:
            missing["test_fortified_calls"] = "built without _FORTIFY_SOURCE (--fortify no)"
        if PROBE is None:
            for name in ("test_large_frames_probed", "test_fortify_level"):
                missing[name] = "no probe library given (--probe)"
        elif "test_fortified_calls" in missing:
            missing["test_fortify_level"] = missing["test_fortified_calls"]
        elif self.compiler_major() < 12:
            missing["test_fortify_level"] = (
                "level 3 of _FORTIFY_SOURCE needs GCC or clang 12 (%s)" % self.compiler)
        if self.format == "ELF" and self.machine not in X86 + ("AArch64",):
            missing.setdefault("test_large_frames_probed",
                               "no reading of stack probes for %s" % self.machine)
        return missing

    def read_compiler(self, readelf):
        """The compiler named first in the binary's .comment section."""
        comment = subprocess.run([readelf, "-p", ".comment", BINARY], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, universal_newlines=True).stdout
        found = re.search(r"(GCC|clang version)[^\n]*?(\d+)\.\d+(\.\d+)?", comment)
        self.compiler = found.group(0) if found else "unknown compiler"
        self.compiler_version = int(found.group(2)) if found else 0

    def compiler_major(self):
        return self.compiler_version


def disassembly(objdump, path):
    """{function: [instructions]} from `objdump -d`, each instruction with its
    operands, spaces collapsed."""
    functions = {}
    name = None
    for line in run(objdump, "-d", "--no-show-raw-insn", "-w", path).splitlines():
        start = FUNCTION_START.match(line)
        if start:
            name = start.group("name")
            functions.setdefault(name, [])
            continue
        if name is None or not line.startswith(" ") or ":\t" not in line:
            continue
        instruction = " ".join(line.split(":\t", 1)[1].split())
        if instruction:
            functions[name].append(instruction)
    return functions


def defined_functions(nm, path):
    """{member: {function: global}} for the functions an object file or a
    static library (each member) defines, by nm."""
    members = {}
    for line in run(nm, "-A", "--defined-only", path).splitlines():
        fields = line.split()
        # Section symbols (".text", in COFF objects) name no function.
        if len(fields) < 3 or fields[-2] not in "TtWw" or fields[-1].startswith("."):
            continue
        # "library.a:member.o:address T name" or "object.o:address T name".
        where = fields[0].rsplit(":", 1)[0] if len(fields) == 3 else " ".join(fields[:-2])
        members.setdefault(where, {})[fields[-1]] = fields[-2] in "TW"
    return members


def calls(instructions):
    return {match.group("target") for match in map(CALL.match, instructions) if match}


def frame_pointer(machine, instructions):
    """The register that the function sets from the stack pointer as its
    frame pointer, or None: on x86 %rbp (%ebp) set just after it is saved,
    as a general register may take the stack pointer too; on ARM x29 (r7
    in Thumb code, fp in ARM code) set anywhere, as the prologue may come
    after an early return."""
    if machine in X86:
        sp, fp = ("rsp", "rbp") if machine == "x86-64" else ("esp", "ebp")
        for saved, setting in zip(instructions, instructions[1:]):
            if saved == "push %" + fp and setting == "mov %{0},%{1}".format(sp, fp):
                return fp
        return None
    for instruction in instructions:
        found = re.match(r"^(?:mov|add)(?:\.w)? (x29|r7|fp), sp(?:, #\w+)?$", instruction)
        if found:
            return found.group(1)
    return None


def frame_addresses(machine, instructions):
    """The instructions that form an address in the function's own stack
    frame, from the stack pointer or its frame pointer, into a register
    other than those two."""
    fp = frame_pointer(machine, instructions)
    if machine in X86:
        sp = "rsp" if machine == "x86-64" else "esp"
        bases = "|".join(r for r in [sp, fp] if r)
        patterns = [r"^lea\w*\s+(?:-?0x[0-9a-f]+)?\(%(?:{0})(?:,[^)]*)?\),%(?P<dest>\w+)$",
                    r"^mov\w*\s+%(?:{0}),%(?P<dest>\w+)$"]
    else:
        sp = "sp"
        bases = "|".join(r for r in [sp, fp] if r)
        patterns = [r"^(?:add|sub|addw|subw|mov)(?:\.w|s)?\s+(?P<dest>\w+), (?:{0})"
                    r"(?:, #-?\w+)?$"]
    compiled = [re.compile(p.format(bases)) for p in patterns]
    found = []
    for instruction in instructions:
        for pattern in compiled:
            match = pattern.match(instruction)
            if match and match.group("dest") not in (sp, fp):
                found.append(instruction)
    return found


class Group:
    """The functions compiled for one part of the build, as found in the
    executable: {function: (global, [instructions, the cold part's too])},
    and the ones of a linked object that the executable lacks."""

    def __init__(self, name, paths, nm, functions):
        self.name = name
        self.functions = {}
        self.missing = []
        self.unused_members = []
        cold = {}
        for full, instructions in functions.items():
            part = COLD_PART.match(full)
            if part:
                cold.setdefault(part.group("name"), []).extend(instructions)
        for path in paths:
            for member, defined in defined_functions(nm, path).items():
                present = [f for f in defined if f in functions]
                # A library member that nothing needed is not linked in;
                # an object given alone always is.
                if not present and path.endswith(".a"):
                    self.unused_members.append(member)
                    continue
                for function, visible in defined.items():
                    if COLD_PART.match(function):
                        continue
                    if function not in functions:
                        self.missing.append("%s (%s)" % (function, member))
                        continue
                    self.functions[function] = (
                        visible, functions[function] + cold.get(function, []))


class Hardening(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.facts = FACTS
        cls.functions = disassembly(OBJDUMP, BINARY)
        cls.groups = []
        if not OWN:
            raise ValueError("--own names no objects: the functions to check come from the "
                             "objects that the build compiled")
        cls.groups.append(Group("qrbmp", OWN, NM, cls.functions))
        if QRENCODE:
            cls.groups.append(Group("libqrencode", QRENCODE, NM, cls.functions))

    def for_each_group(self, check):
        for group in self.groups:
            with self.subTest(group.name):
                check(group)

    def test_own_functions_are_found(self):
        # Every function the objects define is in the executable's symbol
        # table, and there are some: else the checks below would pass on
        # nothing.
        def check(group):
            self.assertEqual(group.missing, [], "functions of %s missing from %s's symbol table"
                             % (group.name, BINARY))
            self.assertTrue(group.functions, "no function of %s found" % group.name)
        self.for_each_group(check)

    def test_stack_protector(self):
        def check(group):
            guarded = [name for name, (_, code) in group.functions.items()
                       if "__stack_chk_fail" in calls(code)]
            unguarded = {name: frame_addresses(self.facts.machine, code)[0]
                         for name, (_, code) in group.functions.items()
                         if name not in guarded and frame_addresses(self.facts.machine, code)}
            self.assertEqual(unguarded, {}, "functions of %s that form an address in their own "
                             "stack frame (the first instruction shown) and do not call "
                             "__stack_chk_fail" % group.name)
            # The rule found what it looks for: functions with a frame to
            # guard, each guarded.
            self.assertTrue(guarded, "no function of %s calls __stack_chk_fail" % group.name)
        self.for_each_group(check)
        if self.facts.format == "PE":
            symbols = run(OBJDUMP, "-t", BINARY)
            for symbol in ["__stack_chk_fail", "__stack_chk_guard"]:
                with self.subTest(symbol):
                    self.assertRegex(symbols, r"\s%s\n" % symbol)

    def test_control_flow_protection(self):
        marker = "endbr64" if self.facts.machine == "x86-64" else "endbr32"

        def check(group):
            unmarked = sorted(name for name, (visible, code) in group.functions.items()
                              if visible and (not code or code[0] != marker))
            self.assertEqual(unmarked, [], "functions of %s visible outside their object that "
                             "do not start with %s" % (group.name, marker))
        self.for_each_group(check)

    def test_fortified_calls(self):
        def check(group):
            callers = [name for name, (_, code) in group.functions.items()
                       if any(re.fullmatch(r"__\w+_chk", target) for target in calls(code))]
            self.assertTrue(callers, "no function of %s calls a fortified __*_chk function"
                            % group.name)
        self.for_each_group(check)

    def probe(self):
        """{function: [instructions, with the relocations' targets]} of the
        probe library."""
        functions = {}
        name = None
        for line in run(OBJDUMP, "-d", "-r", "--no-show-raw-insn", "-w", PROBE).splitlines():
            start = FUNCTION_START.match(line)
            if start:
                name = start.group("name")
                functions.setdefault(name, [])
            elif name is not None and line.startswith(" ") and ":\t" in line:
                functions[name].append(" ".join(line.split(":\t", 1)[1].split()))
        return functions

    def probe_function(self, name):
        functions = self.probe()
        found = [f for f in functions if f in (name, "_" + name)]
        self.assertTrue(found, "%s not in %s" % (name, PROBE))
        return " | ".join(functions[found[0]])

    def test_large_frames_probed(self):
        code = self.probe_function("HardeningProbe_largeFrame")
        if self.facts.format == "PE":
            self.assertRegex(code, r"___chkstk_ms", "a frame of many pages without ___chkstk_ms")
        elif self.facts.machine in X86:
            # The stack pointer goes down a page at a time, and each page is
            # touched (or $0x0,(%rsp)) before the next.
            self.assertRegex(code, r"\bor[lq]? \$0x0,(?:0x[0-9a-f]+)?\(%[re]sp\)",
                             "a frame of many pages that is not probed page by page")
        else:
            self.assertRegex(code, r"\bstr xzr, \[sp(?:, #\w+)?\]",
                             "a frame of many pages that is not probed page by page")

    def test_fortify_level(self):
        code = self.probe_function("HardeningProbe_copy")
        self.assertRegex(code, r"__memcpy_chk", "a copy into a block of a size known at run "
                         "time is not checked: _FORTIFY_SOURCE below level 3")

    def test_relro_read_only_at_run_time(self):
        # The GNU_RELRO segment promises read-only tables once relocated;
        # a static PIE must make them so itself. A run, traced, shows the
        # mprotect of the segment's whole pages to PROT_READ.
        segments = run(READELF, "-l", "-W", BINARY)
        relro = re.search(r"^\s*GNU_RELRO\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)\s+0x[0-9a-f]+\s+"
                          r"0x[0-9a-f]+\s+(0x[0-9a-f]+)", segments, re.M)
        self.assertIsNotNone(relro, "no GNU_RELRO segment")
        page = os.sysconf("SC_PAGE_SIZE")
        start, size = int(relro.group(1), 16), int(relro.group(2), 16)
        pages = (start + size) // page * page - start // page * page
        self.assertGreater(pages, 0, "the GNU_RELRO segment fills no whole page")
        with tempfile.TemporaryDirectory(prefix="qrbmp-relro-") as folder:
            binary = shutil.copy(BINARY, folder)
            if HOST_MACHINES.get(platform.machine()) == self.facts.machine:
                log = os.path.join(folder, "trace")
                command = ["strace", "-f", "-qq", "-e", "trace=mprotect", "-o", log, binary]
            else:
                emulator = shutil.which(EMULATORS.get(self.facts.machine, ""))
                if emulator is None:
                    self.skipTest("no emulator to run %s code here" % self.facts.machine)
                log = None
                command = [emulator, "-strace", binary]
            ran = subprocess.run(command + ["relro"], cwd=folder, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, universal_newlines=True)
            self.assertEqual(ran.returncode, 0, ran.stderr[-2000:])
            trace = ran.stderr
            if log:
                with open(log) as f:
                    trace = f.read()
        sizes = [int(size) for size in
                 re.findall(r"mprotect\(0x[0-9a-f]+, ?(\d+), ?PROT_READ\) = 0", trace)]
        self.assertIn(pages, sizes, "no mprotect of the %d bytes of GNU_RELRO to PROT_READ"
                      % pages)

    def test_elf_layout(self):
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



FACTS = None


def load_tests(loader, tests, pattern):
    """The checks this binary can pass, after saying what it is and what it
    cannot have."""
    global FACTS, READELF, OBJDUMP, NM
    FACTS = Facts(BINARY)
    READELF = READELF or "readelf"
    OBJDUMP = OBJDUMP or tool("objdump", FACTS.prefix)
    NM = NM or re.sub(r"objdump$", "nm", OBJDUMP)
    symbols = set(re.findall(r"\s(\S+)$", run(OBJDUMP, "-t", BINARY), re.M))
    FACTS.read_c_library(READELF, symbols)
    FACTS.read_compiler(READELF)
    missing = FACTS.cannot_have()
    print("%s: %s" % (BINARY, FACTS.describe()), file=sys.stderr)
    for name, why in sorted(missing.items()):
        print("  not here: %s: %s" % (name[len("test_"):].replace("_", " "), why), file=sys.stderr)
    kept = unittest.TestSuite()
    for test in loader.loadTestsFromTestCase(Hardening):
        if test._testMethodName not in missing:
            kept.addTest(test)
    if FACTS.c_library is None:
        kept.addTest(Unknown("test_c_library_known"))
    return kept


class Unknown(unittest.TestCase):
    def test_c_library_known(self):
        self.fail("cannot tell the C library of %s (%s)" % (BINARY, FACTS.describe()))


def main():
    global BINARY, READELF, OBJDUMP, FORTIFY, NM, OWN, QRENCODE, PROBE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--own", nargs="+", default=[])
    parser.add_argument("--qrencode", nargs="+", default=[])
    parser.add_argument("--readelf")
    parser.add_argument("--objdump")
    parser.add_argument("--nm")
    parser.add_argument("--fortify", choices=["yes", "no"], default="yes")
    parser.add_argument("--probe")
    options, rest = parser.parse_known_args()
    BINARY, READELF, OBJDUMP = options.binary, options.readelf, options.objdump
    NM, OWN, QRENCODE = options.nm, options.own, options.qrencode
    FORTIFY = options.fortify == "yes"
    PROBE = options.probe
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
