#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: the table of test_filesystems.py on Linux's own file systems
(ext4, XFS, btrfs, tmpfs, an overlay); where the new file is flushed before
it replaces the old one; a mode the file system refuses; and a close that
reports a write error on FUSE. Environment: see harness.py."""

import os
import re
import stat
import subprocess

from filesystems import FileSystemCase
from harness import DENY_TMPFILE, RUNNER, Run, main, strace_refusal
from signal_runs import unnamed_files_offered

class LinuxFileSystems(FileSystemCase):
    """The table of cases on each of Linux's own file systems."""

    def test_ext4(self):
        self.check_file_system("ext4")

    def test_xfs(self):
        self.check_file_system("xfs")

    def test_btrfs(self):
        self.check_file_system("btrfs")

    def test_tmpfs(self):
        self.check_file_system("tmpfs")

    def test_overlay(self):
        self.check_file_system("overlay")


# The system calls that put the new file in place, as strace names them.
PLACING_CALLS = "fsync,fdatasync,sync_file_range,syncfs,linkat,rename,renameat,renameat2"


class Flushing(FileSystemCase):
    """Where the new file is flushed to the disk before it replaces the old
    one: on a file system that may otherwise lose both across a power cut
    (XFS), and there only when an old picture is replaced."""

    CASES = [
        # file system, an old picture there, whether the new file is flushed
        ("xfs", True, True),
        ("xfs", False, False),
        ("ext4", True, False),
        ("btrfs", True, False),
        ("tmpfs", True, False),
        ("fat", True, True),
    ]

    def test_flush_before_the_rename(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        trace = os.path.join(self.root, "trace")
        for kind, old, flushed in self.CASES:
            with self.subTest(kind, old_picture=old), self.on(kind):
                if old:
                    self.plant_old_picture()
                command = (["strace", "-f", "-qq", "-o", trace, "-e", "trace=" + PLACING_CALLS]
                           + RUNNER + [self.exe, "text"])
                run = Run(subprocess.run(command, cwd=self.cwd, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE))
                self.assert_written(run, "text")
                with open(trace) as f:
                    calls = [re.sub(r"^\d+ +", "", line).split("(")[0] for line in f]
                renames = [i for i, name in enumerate(calls) if name.startswith("rename")]
                self.assertEqual(len(renames), 1, calls)
                self.assertEqual(calls[:renames[0]].count("fsync") == 1 and
                                 calls.count("fsync") == 1, flushed, calls)
                self.assertEqual([name for name in calls if name != "fsync" and
                                  not name.startswith("rename") and name != "linkat"], [],
                                 calls)


class FailedFlush(FileSystemCase):
    """A flush before the rename that fails (EIO injected at the fsync, on
    XFS, where a replacing run flushes): "Unable to write file", the old
    picture kept and nothing left, on the unnamed file's way and on the
    named one's (unnamed files refused)."""

    def test_a_flush_that_fails(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        for label, refused in [("an unnamed new file", False), ("a named new file", True)]:
            with self.subTest(label), self.on("xfs"):
                if refused and DENY_TMPFILE is None:
                    self.skipTest("no QRBMP_DENY_TMPFILE to refuse unnamed files with")
                self.plant_old_picture()
                command = (["strace", "-f", "-qq", "-o", os.devnull, "-e",
                            "inject=fsync:error=EIO"] + ([DENY_TMPFILE] if refused else [])
                           + RUNNER + [self.exe, "text"])
                run = Run(subprocess.run(command, cwd=self.cwd, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE))
                self.assert_untouched(run, b"Unable to write file")


class RefusedMode(FileSystemCase):
    """A file system that refuses to set the new file's mode (as FUSE ones
    may), shown on the one here by failing every fchmod: the new file is
    kept with the mode it was made with (the owner's bits and write, less
    the umask) where that lets in no one whom the old picture kept out, and
    refused where it does, the old picture kept."""

    CASES = [
        # old mode, the new picture's (None: the run is refused)
        (0o644, 0o600),
        (0o600, 0o600),
        (0o444, None),  # the new file would be writable
    ]

    def test_a_refused_mode(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        for old, new in self.CASES:
            with self.subTest(old=oct(old)):
                if os.path.lexists(self.picture):
                    os.remove(self.picture)
                self.plant_old_picture()
                os.chmod(self.picture, old)
                command = ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=fchmod",
                           "-e", "inject=fchmod:error=EPERM"] + RUNNER + [self.exe, "text"]
                run = Run(subprocess.run(command, cwd=self.cwd, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE,
                                         preexec_fn=lambda: os.umask(0o022)))
                if new is None:
                    self.assert_untouched(run, b"Unable to open file")
                    self.assertEqual(stat.S_IMODE(os.stat(self.picture).st_mode), old)
                else:
                    self.assert_written(run, "text")
                    self.assertEqual(stat.S_IMODE(os.stat(self.picture).st_mode), new)


class FailedClose(FileSystemCase):
    """A close that reports a write error, as a FUSE server may when the
    file is flushed at the close, on the named-file path that FUSE takes:
    the run fails, and the old picture is kept with nothing beside it."""

    def test_a_close_that_fails(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        trace = os.path.join(self.root, "trace")
        with self.on("fat"):
            self.assertFalse(unnamed_files_offered(self.home))
            self.plant_old_picture()
            # A traced run that works, to count the closes before that of
            # the new file, the one made with O_EXCL.
            command = ["strace", "-f", "-qq", "-o", trace, "-e", "trace=openat,close"]
            run = Run(subprocess.run(command + RUNNER + [self.exe, "text"], cwd=self.cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE))
            self.assert_written(run, "text")
            with open(trace) as f:
                calls = [re.sub(r"^\d+ +", "", line) for line in f]
            made = [i for i, line in enumerate(calls)
                    if line.startswith("openat(") and "O_EXCL" in line]
            self.assertEqual(len(made), 1, calls)
            fd = re.search(r"= (\d+)$", calls[made[0]].strip()).group(1)
            closed = next(i for i in range(made[0], len(calls))
                          if calls[i].startswith("close(%s)" % fd))
            nth = sum(1 for line in calls[:closed + 1] if line.startswith("close("))
            os.remove(self.picture)  # fusefat cannot write a file cut short (O_TRUNC) again
            self.plant_old_picture()
            run = Run(subprocess.run(command + ["-e", "inject=close:error=EIO:when=%d" % nth]
                                     + RUNNER + [self.exe, "text"], cwd=self.cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE))
            with open(trace) as f:
                injected = [re.sub(r"^\d+ +", "", line) for line in f if "(INJECTED)" in line]
            self.assertEqual([re.sub(r"\s+", " ", line.strip()) for line in injected],
                             ["close(%s) = -1 EIO (Input/output error) (INJECTED)" % fd])
            self.assert_untouched(run, b"Unable to write file")


if __name__ == "__main__":
    main()
