#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: the table of test_filesystems.py on Linux's own file systems
(ext4, XFS, btrfs, tmpfs, an overlay); where the new file is flushed or
written out before it replaces the old one, per file system and mount; a
flush that fails; a mode the file system refuses; and a close that reports
a write error on FUSE. Environment: see harness.py."""

import contextlib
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

# What a run calls to put its picture in place: flushed before the rename
# (fsync), written out before the link (sync_file_range), or neither.
FLUSHED = ["fsync", "linkat", "rename"]
WRITTEN_OUT = ["sync_file_range", "linkat", "rename"]
PLAIN = ["linkat", "rename"]
OPTIONS = "the ext4 driver's list of the mount's options"
DEVICE = "the new file's device (its fstat refused with EIO)"


class Flushing(FileSystemCase):
    """Where the new file is flushed to the disk before it replaces the old
    one: wherever the mount may otherwise lose both across a power cut (XFS;
    the ext family without a journal, in data=writeback or with
    noauto_da_alloc; a mount whose options cannot be read), and there only
    when an old picture is replaced; elsewhere a replacing run writes the
    file out before it is named, so that the rename is quick."""

    CASES = [
        # file system, an old picture there, unnamed files refused (the
        # named new file's way), what is hidden from the run, the calls
        # that put the new file in place
        ("ext4", True, False, None, WRITTEN_OUT),
        ("ext4", False, False, None, PLAIN),
        ("ext4-noauto_da_alloc", True, False, None, FLUSHED),
        ("ext4-noauto_da_alloc", False, False, None, PLAIN),
        ("ext4-writeback", True, False, None, FLUSHED),
        ("ext4-journal", True, False, None, WRITTEN_OUT),
        ("ext4-no-journal", True, False, None, FLUSHED),
        ("ext2", True, False, None, FLUSHED),
        ("ext3", True, False, None, WRITTEN_OUT),
        ("ext3-writeback", True, False, None, FLUSHED),
        # A default ext4 whose options the run cannot read: the driver's
        # lists hidden (as a container may mask /proc), its list for this
        # device masked by /dev/null (read empty), or the device's name
        # (no /sys).
        ("ext4", True, False, "/proc/fs/ext4", FLUSHED),
        ("ext4", True, False, OPTIONS, FLUSHED),
        ("ext4", True, False, "/sys/dev/block", FLUSHED),
        ("ext4", True, False, DEVICE, FLUSHED),
        # The named new file: flushed by the same rule, never written out.
        ("ext4", True, True, None, ["rename"]),
        ("ext4-no-journal", True, True, None, ["fsync", "rename"]),
        ("xfs", True, False, None, FLUSHED),
        ("xfs", False, False, None, PLAIN),
        ("xfs", True, True, None, ["fsync", "rename"]),
        ("btrfs", True, False, None, WRITTEN_OUT),
        ("tmpfs", True, False, None, WRITTEN_OUT),
        ("overlay", True, False, None, FLUSHED),  # whatever its upper layer keeps
        ("fat", True, False, None, ["fsync", "rename"]),  # always the named new file
    ]

    @contextlib.contextmanager
    def hidden(self, path):
        """`path` covered while the block runs, in this process's own mount
        namespace: a folder by an empty tmpfs, OPTIONS (the ext4 driver's
        list of options of the tool's file system) by /dev/null."""
        if path is None:
            yield
            return
        if path == OPTIONS:
            device = os.stat(self.home).st_dev
            name = os.path.basename(os.readlink("/sys/dev/block/%d:%d" % (
                os.major(device), os.minor(device))))
            path = "/proc/fs/ext4/%s/options" % name
            command = ["mount", "--bind", "/dev/null", path]
        else:
            command = ["mount", "-t", "tmpfs", "-o", "size=1m", "qrbmp-hidden", path]
        subprocess.run(command, check=True)
        try:
            yield
        finally:
            subprocess.run(["umount", path], check=True)

    def device_fstat(self, tool, trace):
        """Which newfstatat of a run of `tool` (counted from 1) asks for the
        new file's device, to find its mount's options: the first after the
        fstatfs that tells the file system's type."""
        subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=fstatfs,newfstatat"]
                       + tool, cwd=self.cwd, stdout=subprocess.DEVNULL, check=True)
        with open(trace) as f:
            calls = [re.sub(r"^\d+ +", "", line).split("(")[0] for line in f]
        self.assertIn("fstatfs", calls)
        after = calls.index("fstatfs")
        self.assertIn("newfstatat", calls[after:], "no fstat after the fstatfs")
        return calls[:after].count("newfstatat") + 1

    def test_flush_before_the_rename(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        trace = os.path.join(self.root, "trace")
        for kind, old, refused, hidden, placing in self.CASES:
            with self.subTest(kind, old_picture=old, unnamed_refused=refused, hidden=hidden), \
                    self.on(kind):
                if refused and DENY_TMPFILE is None:
                    self.skipTest("no QRBMP_DENY_TMPFILE to refuse unnamed files with")
                if old:
                    self.plant_old_picture()
                tool = ([DENY_TMPFILE] if refused else []) + RUNNER + [self.exe, "text"]
                traced, injected = PLACING_CALLS, []
                if hidden == DEVICE:
                    # strace counts and injects the calls that it traces.
                    traced += ",newfstatat"
                    injected = ["-e", "inject=newfstatat:error=EIO:when=%d"
                                % self.device_fstat(tool, trace)]
                    self.plant_old_picture()
                command = (["strace", "-f", "-qq", "-o", trace, "-e", "trace=" + traced]
                           + injected + tool)
                with self.hidden(None if hidden == DEVICE else hidden):
                    run = Run(subprocess.run(command, cwd=self.cwd, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE))
                self.assert_written(run, "text")
                with open(trace) as f:
                    calls = [re.sub(r"^\d+ +", "", line).split("(")[0] for line in f]
                self.assertEqual(["rename" if name.startswith("rename") else name
                                  for name in calls if name in PLACING_CALLS.split(",")],
                                 placing)


class FailedFlush(FileSystemCase):
    """A flush before the rename that fails (EIO injected at the fsync, on
    XFS, where a replacing run flushes), on the unnamed file's way and on the
    named one's (unnamed files refused), and a write-out before the link that
    reports a write error (on ext4): "Unable to write file", the old picture
    kept and nothing left. A write-out refused by a filter changes nothing."""

    CASES = [
        # what, the file system, unnamed files refused, the failing call,
        # the message (None: the run writes its picture)
        ("a flush, an unnamed new file", "xfs", False, "fsync:error=EIO", b"Unable to write file"),
        ("a flush, a named new file", "xfs", True, "fsync:error=EIO", b"Unable to write file"),
        ("a write-out, EIO", "ext4", False, "sync_file_range:error=EIO",
         b"Unable to write file"),
        ("a write-out, ENOSPC", "ext4", False, "sync_file_range:error=ENOSPC",
         b"Unable to write file"),
        # Refused by a filter: only a step that makes the rename quick.
        ("a write-out refused, ENOSYS", "ext4", False, "sync_file_range:error=ENOSYS", None),
    ]

    def test_a_flush_that_fails(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        for label, kind, refused, injected, message in self.CASES:
            with self.subTest(label), self.on(kind):
                if refused and DENY_TMPFILE is None:
                    self.skipTest("no QRBMP_DENY_TMPFILE to refuse unnamed files with")
                self.plant_old_picture()
                command = (["strace", "-f", "-qq", "-o", os.devnull, "-e", "inject=" + injected]
                           + ([DENY_TMPFILE] if refused else []) + RUNNER + [self.exe, "text"])
                run = Run(subprocess.run(command, cwd=self.cwd, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE))
                if message is None:
                    self.assert_written(run, "text")
                else:
                    self.assert_untouched(run, message)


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
