#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Linux tool where there is no /proc: started in a bare chroot that
holds the executable (and, for a dynamic one, the libraries it loads) and no
/proc, it finds itself from the path it was started by and writes the exact
picture beside the file itself, whatever path or symbolic links it was
started through, and leaves nothing else. Needs chroot: root, or a user
namespace of its own (unshare --map-root-user); skipped with the reason
where neither is allowed. Registered where the tool runs on its own: a
runner (valgrind, qemu-user) answers /proc/self/exe itself, and
AddressSanitizer's runtime needs /proc (test_proc_hidden.py tries that).
Runs against a static release binary as against the dynamic build:

    QRBMP_EXE=build-linux-x86_64/qrbmp python3 tests/e2e/test_no_proc.py

Environment: see harness.py."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from chroots import (chroot_command, collect_counts, copy_loaded_files, elf_machine, environment,
                     tree)
from harness import EXE, FAILURE, expected_picture, main


# How the tool is started inside the chroot: the path it is given and the
# folder it starts in. The executable is /app/qrbmp, so the picture must be
# /app/qr.bmp each time, as /proc/self/exe would place it.
START_CASES = [
    # label, path started by, current folder
    ("absolute path", "/app/qrbmp", "/elsewhere"),
    ("relative path", "../app/qrbmp", "/elsewhere"),
    ("symbolic link to the file, elsewhere", "/bin/qrbmp", "/elsewhere"),
    ("a link to that link, by a relative path", "../bin/again", "/elsewhere"),
    # /links/sub is /app/sub, so its ".." is /app, not /links.
    ("a linked folder and '..' after it", "/links/sub/../qrbmp", "/elsewhere"),
]


class NoProc(unittest.TestCase):
    def setUp(self):
        machine = elf_machine(EXE)
        if machine is None:
            self.skipTest("%s is no ELF executable" % EXE)
        if machine != elf_machine(os.path.realpath(sys.executable)):
            self.skipTest("the executable is for another machine, which qemu-user would run, "
                          "and qemu-user answers /proc/self/exe itself")
        self.root = tempfile.mkdtemp(prefix="qrbmp-no-proc-")
        os.chmod(self.root, 0o755)
        for folder in ["app/sub", "bin", "links", "elsewhere"]:
            os.makedirs(os.path.join(self.root, folder))
        self.exe = os.path.join(self.root, "app", "qrbmp")
        shutil.copy2(EXE, self.exe)
        os.symlink("../app/qrbmp", os.path.join(self.root, "bin", "qrbmp"))
        os.symlink("qrbmp", os.path.join(self.root, "bin", "again"))
        os.symlink("../app/sub", os.path.join(self.root, "links", "sub"))
        copy_loaded_files(EXE, self.root)
        self.picture = os.path.join(self.root, "app", "qr.bmp")
        self.files = tree(self.root)
        self.chroot = chroot_command(self, self.root, "/app/qrbmp", "/elsewhere")

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_writes_beside_itself_without_proc(self):
        self.assertFalse(os.path.lexists(os.path.join(self.root, "proc")))
        for label, started_by, cwd in START_CASES:
            with self.subTest(label, started_by=started_by):
                text = ("no /proc, " + label).encode()
                run = subprocess.run(self.chroot + ["--wd", cwd, started_by, text],
                                     env=environment(), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                collect_counts(self.root)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))
                self.assertEqual(tree(self.root), sorted(self.files + ["app/qr.bmp"]))
                with open(self.picture, "rb") as f:
                    self.assertTrue(f.read() == expected_picture(text), "not the picture expected")
                os.remove(self.picture)

    def test_started_from_a_descriptor_it_has_no_path(self):
        # Started from an open descriptor (fexecve), the tool's path is
        # "/dev/fd/N", which names nothing in the chroot: with no /proc it
        # has no way to learn where it lies, so it refuses at the step where
        # it would open the file and writes nothing anywhere.
        if os.geteuid() != 0:
            self.skipTest("starting a program from a descriptor inside a chroot needs this "
                          "process to chroot itself, which only root may")
        fd = os.open(self.exe, os.O_RDONLY)
        read_end, write_end = os.pipe()
        child = os.fork()
        if child == 0:
            try:
                os.close(read_end)
                os.dup2(write_end, 1)
                os.chroot(self.root)
                os.chdir("/elsewhere")
                os.execve(fd, ["qrbmp", "text"], environment({}))
            finally:
                os._exit(127)
        os.close(write_end)
        os.close(fd)
        with os.fdopen(read_end, "rb") as f:
            stdout = f.read()
        _, status = os.waitpid(child, 0)
        collect_counts(self.root)
        self.assertEqual((os.waitstatus_to_exitcode(status), stdout),
                         (FAILURE, b"Unable to open file"))
        self.assertEqual(tree(self.root), self.files)


if __name__ == "__main__":
    main("linux")
