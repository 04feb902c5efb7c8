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
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import EXE, FAILURE, expected_picture, main


def elf_machine(path):
    """The ELF machine number of the file at `path`, or None when it is not
    ELF."""
    with open(path, "rb") as f:
        header = f.read(20)
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    return int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")


def loaded_files(exe):
    """The absolute paths of what the system loads to start `exe`: its
    program interpreter and the libraries ldd lists; nothing for a static
    executable."""
    segments = subprocess.run(["readelf", "-lW", exe], check=True, stdout=subprocess.PIPE,
                              universal_newlines=True).stdout
    interpreter = re.search(r"\[Requesting program interpreter: (\S+)\]", segments)
    if not interpreter:
        return []
    listed = subprocess.run(["ldd", exe], check=True, stdout=subprocess.PIPE,
                            universal_newlines=True).stdout
    paths = {interpreter.group(1)}
    for line in listed.splitlines():
        found = re.match(r"\s*(?:\S+ => )?(/\S+) \(0x[0-9a-f]+\)$", line)
        if found:
            paths.add(found.group(1))
    return sorted(paths)


def tree(root):
    """Every path under `root`, relative to it, with "/" after a folder and
    "-> target" after a symbolic link."""
    entries = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                entries.append("%s -> %s" % (relative, os.readlink(path)))
            elif os.path.isdir(path):
                entries.append(relative + "/")
            else:
                entries.append(relative)
    return sorted(entries)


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
        for path in loaded_files(EXE):
            copy = os.path.join(self.root, path.lstrip("/"))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy(path, copy)
        self.picture = os.path.join(self.root, "app", "qr.bmp")
        self.files = tree(self.root)
        self.chroot = self.chroot_command()

    def tearDown(self):
        shutil.rmtree(self.root)

    def chroot_command(self):
        """The command that runs a program in the chroot: unshare with
        --root as root, else in a user namespace of its own; tried with the
        tool and no text, which ends with status 255 and says nothing. The
        test is skipped, with the reasons, where neither may be had."""
        ways = ([[]] if os.geteuid() == 0 else []) + [["--user", "--map-root-user"]]
        refusals = []
        for way in ways:
            command = ["unshare"] + way + ["--root", self.root]
            probe = subprocess.run(command + ["--wd", "/elsewhere", "/app/qrbmp"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if (probe.returncode, probe.stdout, probe.stderr) == (FAILURE, b"", b""):
                return command
            refusals.append("%s: status %d, %s" % (
                " ".join(command[:-2]), probe.returncode,
                (probe.stderr or probe.stdout).decode(errors="replace").strip()))
        self.skipTest("cannot run the tool in a chroot here: " + "; ".join(refusals))

    def test_writes_beside_itself_without_proc(self):
        self.assertFalse(os.path.lexists(os.path.join(self.root, "proc")))
        for label, started_by, cwd in START_CASES:
            with self.subTest(label, started_by=started_by):
                text = ("no /proc, " + label).encode()
                run = subprocess.run(self.chroot + ["--wd", cwd, started_by, text],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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
                os.execve(fd, ["qrbmp", "text"], {})
            finally:
                os._exit(127)
        os.close(write_end)
        os.close(fd)
        with os.fdopen(read_end, "rb") as f:
            stdout = f.read()
        _, status = os.waitpid(child, 0)
        self.assertEqual((os.waitstatus_to_exitcode(status), stdout),
                         (FAILURE, b"Unable to open file"))
        self.assertEqual(tree(self.root), self.files)


if __name__ == "__main__":
    main("linux")
