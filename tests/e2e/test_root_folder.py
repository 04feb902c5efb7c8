#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: the executable in the root folder "/", the way a container image
holds a tool (the executable copied to /qrbmp): in a chroot that holds it
(and, for a dynamic one, the libraries it loads), the picture is /qr.bmp,
replacing the one there, with /proc and without it, through an unnamed new
file and through a named one, and nothing else is left. Needs chroot: root,
or a user namespace of its own; skipped with the reason where neither is
allowed. Environment: see harness.py."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from chroots import (chroot_command, collect_counts, copy_loaded_files, elf_machine, environment,
                     tree)
from harness import DENY_TMPFILE, EXE, OLD_PICTURE, expected_picture, main

# label, path started by, current folder, /proc mounted, unnamed files
# refused (deny_tmpfile)
CASES = [
    ("with /proc, an unnamed new file", "/qrbmp", "/elsewhere", True, False),
    ("with /proc, a named new file", "/qrbmp", "/elsewhere", True, True),
    ("without /proc, where the unnamed file cannot be named", "/qrbmp", "/elsewhere", False,
     False),
    ("without /proc, started from / by a relative path", "./qrbmp", "/", False, False),
    ("without /proc, unnamed files refused too", "/qrbmp", "/elsewhere", False, True),
]


# Registered where a chroot can hold the tool alone: not under a runner
# (valgrind, qemu-user, which tell the tool its path and need /proc) or
# AddressSanitizer (whose runtime reads /proc itself).
class RootFolder(unittest.TestCase):
    def setUp(self):
        machine = elf_machine(EXE)
        if machine is None:
            self.skipTest("%s is no ELF executable" % EXE)
        if machine != elf_machine(os.path.realpath(sys.executable)):
            self.skipTest("the executable is for another machine, which qemu-user would run")
        self.root = tempfile.mkdtemp(prefix="qrbmp-root-folder-")
        self.addCleanup(shutil.rmtree, self.root)
        os.chmod(self.root, 0o755)
        for folder in ["elsewhere", "proc"]:
            os.mkdir(os.path.join(self.root, folder))
        shutil.copy2(EXE, os.path.join(self.root, "qrbmp"))
        copy_loaded_files(EXE, self.root)
        self.picture = os.path.join(self.root, "qr.bmp")
        self.chroot = chroot_command(self, self.root, "/qrbmp")
        self.files = tree(self.root)

    def test_the_picture_is_beside_it_in_the_root_folder(self):
        for label, started_by, cwd, proc, refused in CASES:
            with self.subTest(label):
                if refused and not DENY_TMPFILE:
                    self.skipTest("needs QRBMP_DENY_TMPFILE, deny_tmpfile")
                with open(self.picture, "wb") as f:
                    f.write(OLD_PICTURE)
                # unshare mounts a /proc of the new process namespace at
                # /proc once in the chroot.
                command = self.chroot
                if proc:
                    command = command + ["--mount", "--pid", "--fork", "--mount-proc=/proc"]
                command = ([DENY_TMPFILE] if refused else []) + command
                text = ("in /, " + label).encode()
                run = subprocess.run(command + ["--wd", cwd, started_by, text], env=environment(),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                collect_counts(self.root)
                if run.returncode != 0 and proc and b"unshare" in run.stderr:
                    self.skipTest("cannot mount /proc in the chroot: %s"
                                  % run.stderr.decode(errors="replace").strip())
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))
                self.assertEqual(tree(self.root), sorted(self.files + ["qr.bmp"]))
                with open(self.picture, "rb") as f:
                    self.assertTrue(f.read() == expected_picture(text), "not the picture expected")


if __name__ == "__main__":
    main("linux")
