#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Checks of scripts/release-manifest.py that need no release: which
licenses of Debian's copyright files for musl and the MinGW-w64 runtime it
finds for the files a binary links, and which files of the MinGW-w64
runtime it reads from a link map; and of scripts/lib/linux_machines.py,
which reads cmake/linux-machines.txt for the scripts and the tests.

    release_manifest_test.py
"""

import importlib.util
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# case_report.py, in the tests' runner folder.
sys.path[:0] = [os.path.join(HERE, os.pardir, "runner")]
import case_report  # noqa: E402


def release_manifest():
    """The checkout's release-manifest.py (under scripts/), as a module."""
    scripts = os.path.join(HERE, os.pardir, os.pardir, "scripts")
    path = next(os.path.join(folder, "release-manifest.py")
                for folder, _, names in os.walk(scripts) if "release-manifest.py" in names)
    found = importlib.util.spec_from_file_location("release_manifest", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


MANIFEST = release_manifest()


class MuslLicenses(unittest.TestCase):
    def test_musl_licenses_follow_debians_copyright_file(self):
        copyright_text = """\
Upstream-Name: musl

Files: *
License: MIT

Files: crt/*
License: public-domain
 Use them as you will.

Files: src/regex/reg*
       src/string/arm/memcpy.S
License: BSD-2-clause

Files: src/*/mips64/*
License: BSD-3-clause

Files: src/math/expl.c
License: ISC

License: MIT
 Permission is hereby granted.
"""
        for label, linked, arch, expected, extracted in [
            ("a member of no particular paragraph", [("member", "strlen.lo")], "arm",
             "MIT", {}),
            ("an architecture's own file", [("member", "memcpy.lo")], "arm",
             "BSD-2-Clause", {}),
            ("the same member where that architecture has none", [("member", "memcpy.lo")],
             "x86_64", "MIT", {}),
            ("a pattern over every folder of another architecture",
             [("member", "memcpy.lo")], "mips64", "BSD-3-Clause", {}),
            ("a pattern with a wildcard in the name", [("member", "regcomp.lo")], "x86_64",
             "BSD-2-Clause", {}),
            ("a generic file named alone", [("member", "expl.lo")], "aarch64", "ISC", {}),
            ("start files, whose license is the copyright file's own",
             [("start", "crti.o"), ("start", "rcrt1.o")], "arm", "LicenseRef-musl-public-domain",
             {"LicenseRef-musl-public-domain": "Use them as you will."}),
            ("several, MIT first", [("member", "strlen.lo"), ("member", "memcpy.lo"),
                                    ("start", "crti.o")], "arm",
             "MIT AND BSD-2-Clause AND LicenseRef-musl-public-domain",
             {"LicenseRef-musl-public-domain": "Use them as you will."}),
        ]:
            with self.subTest(label):
                found, texts = MANIFEST.musl_licenses(copyright_text, linked, arch)
                self.assertEqual((MANIFEST.license_expression(found), texts),
                                 (expected, extracted))


class MingwLicenses(unittest.TestCase):
    COPYRIGHT = """\
Upstream-Name: mingw-w64

Files: *
License: ZPL-2.1
 Keep the notice.

Files: mingw-w64-crt/crt/*
       mingw-w64-crt/misc/*
License: public-domain

Files: mingw-w64-crt/misc/getopt.c
License: BSD-2-clause-NetBSD and ISC

Files: mingw-w64-crt/lib64/moldname-msvcrt.def
License: public-domain

License: public-domain
 No one owns it.

License: BSD-2-clause-NetBSD
 Keep the NetBSD notice.
"""

    def test_mingw_licenses_follow_the_sources_of_what_is_linked(self):
        for label, sources, expected, extracted in [
            ("start code", {("crt2u.o", None): ["mingw-w64-crt/crt/ucrtexe.c"]},
             "LicenseRef-mingw-w64-public-domain",
             {"LicenseRef-mingw-w64-public-domain": "No one owns it."}),
            ("a source in no particular paragraph",
             {("libmsvcrt.a", "acrt_iob_func.o"): ["mingw-w64-crt/stdio/acrt_iob_func.c"]},
             "ZPL-2.1", {}),
            ("the last paragraph that names a file, a conjunction each on its own",
             {("libmingwex.a", "getopt.o"): ["mingw-w64-crt/misc/getopt.c"]},
             "ISC AND LicenseRef-mingw-w64-BSD-2-clause-NetBSD",
             {"LicenseRef-mingw-w64-BSD-2-clause-NetBSD": "Keep the NetBSD notice."}),
            ("a stub, with every .def file it may be made from",
             {("libmoldname.a", "stub.o"): ["mingw-w64-crt/lib-common/moldname-msvcrt.def",
                                            "mingw-w64-crt/lib64/moldname-msvcrt.def"]},
             "ZPL-2.1 AND LicenseRef-mingw-w64-public-domain",
             {"LicenseRef-mingw-w64-public-domain": "No one owns it."}),
        ]:
            with self.subTest(label):
                found, texts = MANIFEST.mingw_licenses(self.COPYRIGHT, sources)
                self.assertEqual((MANIFEST.license_expression(found, first="ZPL-2.1"), texts),
                                 (expected, extracted))

    def test_linked_mingw_files_are_the_runtimes_members_and_start_files(self):
        lib = "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/../../../../x86_64-w64-mingw32/lib"
        gcc = "/usr/lib/gcc/x86_64-w64-mingw32/12-win32"
        link_map = """\
Archive member included to satisfy reference by file (symbol)

{lib}/libmingw32.a(lib64_libmingw32_a-crt_handler.o)
                              {lib}/crt2u.o (_gnu_exception_handler)
{lib}/libmingwex.a(lib64_libmingwex_a-mingw_matherr.o)
                              {lib}/libmingw32.a(lib64_libmingw32_a-merr.o) (__mingw_raise_matherr)
{gcc}/libgcc.a(_chkstk_ms.o)
                              CMakeFiles/qrbmp.dir/objects.a(main.cpp.obj) (___chkstk_ms)
libqrbmp_core.a(text.cpp.obj)
                              CMakeFiles/qrbmp.dir/objects.a(main.cpp.obj) (textFromArguments)

LOAD {lib}/crt2u.o
LOAD {gcc}/crtbegin.o
LOAD {lib}/libmingw32.a
""".format(lib=lib, gcc=gcc)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "qrbmp.exe.map")
            with open(path, "w") as f:
                f.write(link_map)
            self.assertEqual(MANIFEST.linked_mingw_files(path), [
                (lib + "/crt2u.o", None),
                (lib + "/libmingw32.a", "lib64_libmingw32_a-crt_handler.o"),
                (lib + "/libmingwex.a", "lib64_libmingwex_a-mingw_matherr.o")])


class MachineList(unittest.TestCase):
    """scripts/lib/linux_machines.py, which every table of the Linux release
    machines is made from."""

    def module(self):
        path = os.path.join(HERE, os.pardir, os.pardir, "scripts", "lib", "linux_machines.py")
        found = importlib.util.spec_from_file_location("linux_machines", path)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        return module

    def test_lines_give_each_column_and_the_rest_is_what_it_is_for(self):
        machines = self.module()
        text = ("# machine debian ...\n"
                "x86_64 amd64 x86_64-linux-gnu x86_64-linux-musl 62 - - Linux on PCs (amd64)\n"
                "armv6 armel arm-linux-gnueabi arm-linux-musleabi 40 qemu-arm-static "
                "arm1176,cortex-a7 Linux on 32-bit ARM: every Pi  # the oldest first\n")
        self.assertEqual(list(machines.parse(text).values()), [
            machines.Machine("x86_64", "amd64", "x86_64-linux-gnu", "x86_64-linux-musl", 62,
                             None, [], "Linux on PCs (amd64)"),
            machines.Machine("armv6", "armel", "arm-linux-gnueabi", "arm-linux-musleabi", 40,
                             "qemu-arm-static", ["arm1176", "cortex-a7"],
                             "Linux on 32-bit ARM: every Pi")])
        for label, line, message in [
            ("a line without what it is for",
             "x86_64 amd64 x86_64-linux-gnu x86_64-linux-musl 62 - -", "not a machine's line"),
            ("an ELF machine that is no number",
             "x86_64 amd64 x86_64-linux-gnu x86_64-linux-musl x86 - - PCs", "not a machine's line"),
        ]:
            with self.subTest(label):
                with self.assertRaisesRegex(machines.ListError, message):
                    machines.parse(line + "\n")
        with self.subTest("a machine twice"):
            line = "x86_64 amd64 x86_64-linux-gnu x86_64-linux-musl 62 - - PCs\n"
            with self.assertRaisesRegex(machines.ListError, "the machine x86_64 twice"):
                machines.parse(line + line)

    def test_the_checkouts_list_has_a_toolchain_file_for_each_machine(self):
        cmake = os.path.join(HERE, os.pardir, os.pardir, "cmake")
        listed = self.module().read()
        self.assertTrue(listed)
        for name in listed:
            with self.subTest(name):
                self.assertTrue(os.path.isfile(os.path.join(cmake, "musl-%s.cmake" % name)))


if __name__ == "__main__":
    case_report.main()
