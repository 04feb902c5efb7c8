#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: the replace's rules checked over what the old qr.bmp may be (none,
a regular file, a symlink to a regular file, to nothing, to a folder, a FIFO,
a folder) on each file system of the matrix, by each way of the new file
(unnamed, or named where unnamed files are refused or not offered), with
the flush or the rename refused by strace or with nothing refused. One
model (expected) says for every combination what must happen: the new
picture in place, a symlink itself replaced and never what it points to, or
the run refused with the old qr.bmp left as it was; nothing else left
beside it; the new file flushed before the rename exactly where the flush
rule (flushed_before_replacing) says so; and no run kept waiting by a FIFO.
Each combination is a case. Environment: see harness.py."""

import os
import re
import shutil
import signal
import stat
import subprocess

from filesystems import FileSystemCase
from harness import (DENY_TMPFILE, FAILURE, RUNNER, Run, expected_picture, main,
                     strace_refusal)
from signal_runs import unnamed_files_offered

TEXT = b"an old file of any kind"
OLD = b"the old picture, a regular file"
TARGET = b"what the symlink points to"
INSIDE = b"a file in the folder"
UMASK = 0o022
TIMEOUT = 30  # seconds: far longer than a run takes; a longer one waits on something

# The file systems of the matrix (tests/e2e/filesystems.py): Linux's own, and
# those that FUSE serves where a portable tool meets them (NTFS keeps
# symlinks and FIFOs; on FAT those kinds cannot be made, and are skipped).
FILE_SYSTEMS = ("ext4", "xfs", "btrfs", "tmpfs", "overlay", "ntfs", "fat")

# What qr.bmp is before the run.
KINDS = ("none", "regular", "symlink to a regular file", "dangling symlink",
         "symlink to a folder", "fifo", "folder")

# The calls refused, as strace's -e options, and what each refuses.
REFUSALS = {
    "nothing": [],
    "the flush": ["-e", "inject=fsync,fdatasync:error=EIO"],
    "the rename": ["-e", "inject=rename,renameat,renameat2:error=EIO"],
}

# What the trace is made of: the flushes and the renames.
FLUSHES = ("fsync", "fdatasync")
RENAMES = ("rename", "renameat", "renameat2")
TRACED = ",".join(FLUSHES + RENAMES)

# The file systems that keep a file renamed over another whole across a power
# cut by themselves (src/platform_linux.cpp, keepsRenamedFilesWhole, by the
# type that fstatfs gives): ext4 (as mounted here, with its defaults),
# btrfs, and tmpfs, which keeps nothing across one. An overlay answers with
# its own type, and FUSE with FUSE's.
KEEPS_RENAMED_FILES_WHOLE = ("ext4", "btrfs", "tmpfs")


def flushed_before_replacing(kind, file_system):
    """The flush rule: the new file is flushed before it is renamed over
    qr.bmp when anything at all is there to be replaced (a file of any
    kind) and the file system does not keep a renamed file whole by
    itself."""
    return kind != "none" and file_system not in KEEPS_RENAMED_FILES_WHOLE


def expected(kind, file_system, refused):
    """What a run must give for an old qr.bmp of `kind` on `file_system`
    with `refused` (a key of REFUSALS) failing: (status, output, whether the
    new picture is in place, whether the new file is flushed before the
    rename). A failed flush is a failed write; a folder cannot be renamed
    over (EISDIR), as a refused rename cannot, and the new file cannot be
    put in place; anything else is replaced by the new picture, a symlink
    itself and never what it points to."""
    flushed = flushed_before_replacing(kind, file_system)
    if refused == "the flush" and flushed:
        return FAILURE, b"Unable to write file", False, True
    if kind == "folder" or refused == "the rename":
        return FAILURE, b"Unable to open file", False, flushed
    return 0, b"", True, flushed


def snapshot(folder, skip=()):
    """What `folder` holds, but for the names in `skip`: {name: ("file",
    bytes, mode) | ("symlink", target) | ("fifo", mode) | ("folder",
    snapshot)}, read without following a symlink or opening a FIFO."""
    entries = {}
    for name in os.listdir(folder):
        if name in skip:
            continue
        path = os.path.join(folder, name)
        status = os.lstat(path)
        if stat.S_ISLNK(status.st_mode):
            entries[name] = ("symlink", os.readlink(path))
        elif stat.S_ISFIFO(status.st_mode):
            entries[name] = ("fifo", stat.S_IMODE(status.st_mode))
        elif stat.S_ISDIR(status.st_mode):
            entries[name] = ("folder", snapshot(path))
        else:
            with open(path, "rb") as f:
                entries[name] = ("file", f.read(), stat.S_IMODE(status.st_mode))
    return entries


class OldFileKinds(FileSystemCase):
    def make_kind(self, kind):
        """Empties the tool's folder but for the tool, and puts an old
        qr.bmp of `kind` there; skips the case where the file system cannot
        hold that kind (tried)."""
        for name in os.listdir(self.home):
            path = os.path.join(self.home, name)
            if path == self.exe:
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        try:
            if kind == "regular":
                self.write(self.picture, OLD, 0o644)
            elif kind == "symlink to a regular file":
                self.write(os.path.join(self.home, "target"), TARGET, 0o600)
                os.symlink("target", self.picture)
            elif kind == "dangling symlink":
                os.symlink("missing", self.picture)
            elif kind == "symlink to a folder":
                os.mkdir(os.path.join(self.home, "folder"))
                self.write(os.path.join(self.home, "folder", "inside"), INSIDE, 0o644)
                os.symlink("folder", self.picture)
            elif kind == "fifo":
                # Mode 0600, which a new file that took it over would show.
                os.mkfifo(self.picture, 0o600)
            elif kind == "folder":
                os.mkdir(self.picture)
                self.write(os.path.join(self.picture, "inside"), INSIDE, 0o644)
        except OSError as error:
            # The error's text alone: its paths are this run's own.
            self.skipTest("the file system holds no %s: %s" % (kind, os.strerror(error.errno)))

    def write(self, path, data, mode):
        with open(path, "wb") as f:
            f.write(data)
        try:
            os.chmod(path, mode)
        except OSError:
            pass  # FAT through FUSE sets no modes; keeps_modes() tells

    def run_traced(self, trace, options, named):
        """A run of the tool under strace with `options`, unnamed files
        refused where `named`, its whole process group ended (and the case
        failed) where it takes longer than TIMEOUT."""
        command = (["strace", "-f", "-qq", "-o", trace, "-e", "trace=" + TRACED] + options
                   + ([DENY_TMPFILE] if named else []) + RUNNER + [self.exe, TEXT])
        with self.watched():
            process = subprocess.Popen(command, cwd=self.cwd, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, start_new_session=True,
                                       preexec_fn=lambda: os.umask(UMASK))
            try:
                stdout, stderr = process.communicate(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.communicate()
                self.fail("the run took longer than %d s: it waits on the old qr.bmp" % TIMEOUT)
        return Run(subprocess.CompletedProcess(command, process.returncode, stdout, stderr))

    def test_each_kind_of_old_file(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        for file_system in FILE_SYSTEMS:
            with self.subTest(file_system=file_system), self.on(file_system):
                self.check_file_system(file_system)

    def check_file_system(self, file_system):
        trace = os.path.join(self.root, "trace")
        modes_kept = self.keeps_modes()
        ways = ["unnamed", "named"] if unnamed_files_offered(self.home) else ["named"]
        for way in ways:
            for kind in KINDS:
                for refused in REFUSALS:
                    with self.subTest(way=way, kind=kind, refused=refused):
                        if way == "named" and "unnamed" in ways and DENY_TMPFILE is None:
                            self.skipTest("needs QRBMP_DENY_TMPFILE to refuse unnamed files")
                        self.make_kind(kind)
                        before = snapshot(self.home, skip=[os.path.basename(self.exe)])
                        run = self.run_traced(trace, REFUSALS[refused],
                                              way == "named" and "unnamed" in ways)
                        with open(trace) as f:
                            calls = [re.sub(r"^\d+ +", "", line).split("(")[0] for line in f]
                        os.remove(trace)
                        self.check_run(file_system, kind, refused, modes_kept, before, run,
                                       calls)

    def check_run(self, file_system, kind, refused, modes_kept, before, run, calls):
        status, output, replaced, flushed = expected(kind, file_system, refused)
        self.assertEqual((run.status, run.stdout, run.stderr), (status, output, b""))

        after = snapshot(self.home, skip=[os.path.basename(self.exe)])
        wanted = dict(before)
        if replaced:
            wanted["qr.bmp"] = after.get("qr.bmp")
            # A regular file holding the new picture, in place of qr.bmp
            # itself: what a symlink pointed to is untouched (in `wanted`).
            self.assertEqual(after.get("qr.bmp", ("none",))[:2],
                             ("file", expected_picture(TEXT)))
            if modes_kept:
                # A regular file's bits are taken over; anything else gives
                # what a plain create gives.
                mode = 0o644 if kind == "regular" else 0o666 & ~UMASK
                self.assertEqual(after["qr.bmp"][2], mode)
        self.assertEqual(after, wanted, "the folder, but for the new picture")

        renamed = [i for i, name in enumerate(calls) if name in RENAMES]
        flushes = [i for i, name in enumerate(calls) if name in FLUSHES]
        if flushed:
            self.assertTrue(flushes, "no flush: %s" % calls)
            if refused != "the flush":
                self.assertTrue(renamed and flushes[0] < renamed[0],
                                "no flush before the rename: %s" % calls)
        else:
            self.assertEqual(flushes, [], calls)
        self.assertEqual(len(renamed), 0 if refused == "the flush" and flushed else 1, calls)


if __name__ == "__main__":
    main(build="linux")
