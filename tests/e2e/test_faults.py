#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: each system call on the way of the new picture failing, and a
signal arriving at each one of the named new file's, made to happen exactly
with strace (--inject), through the unnamed new file and the named one
(deny_tmpfile), a folder that the user may not write on the named file's
way, and writes that the system cuts short (a preloaded shim).
Every failure gives its exact message and keeps the old picture, a failure
that only means a step is not offered here falls back and writes the new
one, and nothing else is ever left. Environment: see harness.py;
QRBMP_SHORT_WRITES names the shim."""

import os
import pwd
import re
import signal
import subprocess
import unittest

from harness import (DENY_TMPFILE, FAILURE, OLD_PICTURE, Run, ToolTestCase,
                     expected_picture, helper_path, limit_file_size, main, strace_refusal)

SHORT_WRITES = helper_path("QRBMP_SHORT_WRITES")
TEXT = b"a system call that fails"

# The call to act on: (system call, landmark), the first call of that name
# at or after the first line of a whole run's trace that matches the
# landmark (None: every call of that name). Found in a traced run of the
# same kind first, so that the calls of the runtime, before and after the
# tool's own, are counted too.
SIBLING = r'^openat\(.*qr\.bmp\.[a-z2-7]{6}"'
HANDLER = r"^rt_sigaction\(SIGHUP, \{sa_handler=0x"
OLD_LOOKED_AT = r'^newfstatat\(AT_FDCWD, ".*/qr\.bmp", .*AT_SYMLINK_NOFOLLOW'  # its lstat

OPEN_FAILED = (FAILURE, b"Unable to open file", "old")
WRITE_FAILED = (FAILURE, b"Unable to write file", "old")
WRITTEN = (0, b"", "new")

# The mode of the new picture where it is not the old one's: a run by root
# that may not give the new file the old owner (nobody) leaves it root's,
# with an ACL entry that keeps nobody's rights (the mask, rw, shows in the
# group's bits) and, for root's own, what root could do by the old bits.
MODE_AFTER = {
    "the owner cannot be given, nor the group": 0o464,
    "the owner cannot be given, the group can": 0o464,
}

FAULT_CASES = [
    # label, unnamed files refused, mode of the old picture, faults
    # [(call, landmark, what strace does[, how many calls in a row from the
    # landmark's, 1 if not given])], file-size limit, outcome (status,
    # output, picture left)
    ("what qr.bmp is cannot be told (lstat EIO): a private picture kept", False, 0o600,
     [("newfstatat", OLD_LOOKED_AT, "error=EIO")], None, OPEN_FAILED),
    ("the unnamed file refused otherwise (EACCES)", False, 0o644,
     [("openat", "O_TMPFILE", "error=EACCES")], None, OPEN_FAILED),
    ("no unnamed files: EINVAL", False, 0o644,
     [("openat", "O_TMPFILE", "error=EINVAL")], None, WRITTEN),
    ("no unnamed files: EISDIR (kernels before 3.11)", False, 0o644,
     [("openat", "O_TMPFILE", "error=EISDIR")], None, WRITTEN),
    ("no unnamed files: ENOSYS", False, 0o644,
     [("openat", "O_TMPFILE", "error=ENOSYS")], None, WRITTEN),
    ("a write interrupted before it wrote anything (EINTR)", False, 0o644,
     [("writev", None, "error=EINTR:when=1")], None, WRITTEN),
    ("the owner cannot be given, nor the group", False, 0o644,
     [("fchown", None, "error=EPERM")], None, WRITTEN),
    ("the owner cannot be given, the group can", False, 0o644,
     [("fchown", None, "error=EPERM:when=1")], None, WRITTEN),
    ("the check of the right to write refused by a filter (EPERM)", False, 0o644,
     [("faccessat2", None, "error=EPERM")], None, WRITTEN),
    ("the unnamed file cannot be read back (fstat EIO)", False, 0o644,
     [("newfstatat", "O_TMPFILE", "error=EIO")], None, OPEN_FAILED),
    ("the unnamed file's mode cannot be set, and it would be writable where the old one is not",
     False, 0o444, [("fchmod", None, "error=EPERM")], None, OPEN_FAILED),
    ("no child can be made to name it and move it in place (vfork EAGAIN): the run does",
     False, 0o644, [("vfork", None, "error=EAGAIN")], None, WRITTEN),
    ("the unnamed file cannot be named (EIO)", False, 0o644,
     [("linkat", None, "error=EIO")], None, OPEN_FAILED),
    ("the unnamed file's first name taken", False, 0o644,
     [("linkat", None, "error=EEXIST:when=1")], None, WRITTEN),
    ("every name that it is given taken", False, 0o644,
     [("linkat", None, "error=EEXIST")], None, OPEN_FAILED),
    ("naming refused: EACCES", False, 0o644, [("linkat", None, "error=EACCES")], None, WRITTEN),
    ("naming refused: ENOSYS", False, 0o644, [("linkat", None, "error=ENOSYS")], None, WRITTEN),
    ("the named unnamed file cannot be renamed", False, 0o644,
     [("rename", None, "error=EIO")], None, OPEN_FAILED),
    ("the file system unknown: closed before the rename", False, 0o644,
     [("fstatfs", None, "error=EIO")], None, WRITTEN),
    ("the file system unknown, and the close reports a write error", False, 0o644,
     [("fstatfs", None, "error=EIO"), ("close", "^linkat\\(", "error=EIO")], None,
     WRITE_FAILED),
    ("the named file cannot be made (EACCES)", True, 0o644,
     [("openat", SIBLING, "error=EACCES")], None, OPEN_FAILED),
    ("the named file cannot be made (ENOSPC)", True, 0o644,
     [("openat", SIBLING, "error=ENOSPC")], None, OPEN_FAILED),
    ("the named file's first name taken", True, 0o644,
     [("openat", SIBLING, "error=EEXIST")], None, WRITTEN),
    ("the named file's every name taken (100 tries)", True, 0o644,
     [("openat", SIBLING, "error=EEXIST", 100)], None, OPEN_FAILED),
    ("writing the named file past a file-size limit", True, 0o644, [], 100000, WRITE_FAILED),
    ("writing the named file fails, and its close too", True, 0o644,
     [("close", "^writev\\(", "error=EIO")], 100000, WRITE_FAILED),
    ("the named file cannot be read back (fstat EIO)", True, 0o644,
     [("newfstatat", "^writev\\(", "error=EIO")], None, OPEN_FAILED),
    ("the named file's mode cannot be set, and it would be writable where the old one is not",
     True, 0o444, [("fchmod", None, "error=EPERM")], None, OPEN_FAILED),
    ("the named file's close reports a write error", True, 0o644,
     [("close", "^writev\\(", "error=EIO")], None, WRITE_FAILED),
    ("the named file cannot be renamed", True, 0o644,
     [("rename", None, "error=EIO")], None, OPEN_FAILED),
]

# A signal as each system call of the named new file's way begins: until
# the file is made the run ends by the signal's default action; from then
# on the handler removes the file first; from the close to the rename the
# signals are blocked, so the run ends just after the rename. Either way
# with the whole old or the whole new picture and nothing else.
SIGNAL_CASES = [
    # label, (call, landmark), signal, picture left
    ("catching the signals", ("rt_sigaction", HANDLER), signal.SIGTERM, "old"),
    ("blocking them to make the file", ("rt_sigprocmask", HANDLER), signal.SIGINT, "old"),
    ("making the named file", ("openat", SIBLING), signal.SIGHUP, "old"),
    ("unblocking them once it is made", ("rt_sigprocmask", SIBLING), signal.SIGQUIT, "old"),
    ("giving it the old owner", ("fchown", None), signal.SIGPIPE, "old"),
    ("giving it the old mode", ("fchmod", None), signal.SIGTERM, "old"),
    ("blocking them for the close and the rename", ("rt_sigprocmask", "^fchmod\\("),
     signal.SIGINT, "new"),
    ("closing it", ("close", "^fchmod\\("), signal.SIGHUP, "new"),
    ("unblocking them after the rename", ("rt_sigprocmask", "^rename\\("), signal.SIGTERM, "new"),
    ("restoring the signal actions", ("rt_sigaction", "^rename\\("), signal.SIGQUIT, "new"),
]


# Registered where strace meets the tool's own system calls alone: not under
# a runner (valgrind, qemu-user) or AddressSanitizer, whose runtime makes
# calls of its own.
class Faults(ToolTestCase):
    def setUp(self):
        super().setUp()
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        if not DENY_TMPFILE:
            self.skipTest("needs QRBMP_DENY_TMPFILE, deny_tmpfile")
        # The runs start with the signals at their default actions, and
        # SIGQUIT dumps no core.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            if signal.getsignal(number) == signal.SIG_IGN:
                signal.signal(number, signal.SIG_DFL)
                self.addCleanup(signal.signal, number, signal.SIG_IGN)

    def start(self, prefix, mode, **options):
        """A run of the tool under `prefix`, with the old picture of `mode`
        in place and nothing else. Run by root, the old picture is the user
        nobody's, so that the run gives its new file that owner (fchown):
        a new file that has the old one's owner already is given none."""
        for name in self.new_files():
            os.remove(os.path.join(self.home, name))
        # A fresh file: one written over would keep the ACL that the last
        # case's run gave it.
        if os.path.lexists(self.picture):
            os.remove(self.picture)
        self.plant_old_picture()
        os.chmod(self.picture, mode)
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.picture, nobody.pw_uid, nobody.pw_gid)
        return Run(subprocess.run(prefix + [self.exe, TEXT], cwd=self.cwd, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, **options))

    def deny(self, refused):
        return [DENY_TMPFILE] if refused else []

    def call_number(self, refused, mode, call, landmark, earlier=()):
        """Which call of its name (counted from 1) is the first `call` at
        or after the first line that matches `landmark` in the trace of a
        whole run, made with the `earlier` injections (strace options) of
        the same case, which may change the calls that follow them."""
        trace = os.path.join(self.root, "trace")
        run = self.start(["strace", "-qq", "-o", trace] + list(earlier) + self.deny(refused),
                         mode)
        self.assert_outcome(run, 0, b"")
        with open(trace) as f:
            lines = f.read().splitlines()
        os.remove(trace)
        seen = False
        number = 0
        for line in lines:
            seen = seen or re.search(landmark, line) is not None
            if line.startswith(call + "("):
                number += 1
                if seen:
                    return number
        self.fail("no %s at or after %r in the trace of a run" % (call, landmark))

    def inject(self, refused, mode, call, landmark, action, count=1, earlier=()):
        when = ""
        if landmark is not None:
            first = self.call_number(refused, mode, call, landmark, earlier)
            when = ":when=%d" % first + ("..%d" % (first + count - 1) if count > 1 else "")
        return ["-e", "inject=%s:%s%s" % (call, action, when)]

    def assert_left(self, picture):
        self.assertEqual(self.new_files(), [])
        self.assertTrue(self.read_picture() == (OLD_PICTURE if picture == "old"
                                                else expected_picture(TEXT)),
                        "not the %s picture" % picture)

    def needs_another_owner(self, calls):
        if "fchown" in calls and os.geteuid() != 0:
            self.skipTest("only root may give the old picture another user's owner, which makes "
                          "the run give its new file that owner (fchown)")

    def test_each_call_failing(self):
        for label, refused, mode, faults, limit, outcome in FAULT_CASES:
            with self.subTest(label):
                self.needs_another_owner([fault[0] for fault in faults])
                injections = []
                for fault in faults:
                    injections += self.inject(refused, mode, *fault, earlier=injections)
                # Following the child that names the unnamed file and moves
                # it in place, whose calls (linkat, rename) the run's own
                # are not: counted per process, and the landmarks are the
                # run's (call_number).
                prefix = ["strace", "-f", "-qq", "-o", os.devnull] + injections
                options = {"preexec_fn": limit_file_size(limit)} if limit else {}
                run = self.start(prefix + self.deny(refused), mode, **options)
                status, output, picture = outcome
                self.assert_outcome(run, status, output)
                self.assert_left(picture)
                self.assertEqual(os.stat(self.picture).st_mode & 0o777,
                                 MODE_AFTER.get(label, mode) if picture == "new" else mode)

    def test_a_signal_at_each_call_of_the_named_file(self):
        for label, (call, landmark), number, picture in SIGNAL_CASES:
            with self.subTest(label):
                self.needs_another_owner([call])
                action = "signal=" + signal.Signals(number).name
                prefix = ["strace", "-qq", "-o", os.devnull]
                prefix += self.inject(True, 0o644, call, landmark, action)
                run = self.start(prefix + self.deny(True), 0o644)
                self.assertEqual((run.status, run.stdout, run.stderr), (-number, b"", b""))
                self.assert_left(picture)

    def test_a_folder_the_user_may_not_write_on_the_named_files_way(self):
        # Denied for real: the user nobody, in a folder of root's, may write
        # the old picture (mode 666) but make no file beside it.
        if os.geteuid() != 0:
            self.skipTest("the run is made as the user nobody, which only root may start")
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("there is no user nobody to run the tool as")
        run = self.start(self.deny(True), 0o666, user=nobody.pw_uid, group=nobody.pw_gid,
                         extra_groups=[])
        self.assert_outcome(run, FAILURE, b"Unable to open file")
        self.assert_left("old")
        self.assertEqual(os.stat(self.picture).st_mode & 0o777, 0o666)

    def test_an_ignored_signal_stays_ignored(self):
        # Started with SIGHUP ignored (as under nohup), the run that makes a
        # named file leaves it ignored: one arriving meanwhile ends nothing.
        prefix = ["strace", "-qq", "-o", os.devnull]
        prefix += self.inject(True, 0o644, "writev", None, "signal=SIGHUP")
        run = self.start(prefix + self.deny(True), 0o644,
                         preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.assert_outcome(run, 0, b"")
        self.assert_left("new")

    def test_writes_cut_short(self):
        # Each write takes at most a few bytes, fewer than one block, then
        # a few more than one: the tool resumes each where the last ended,
        # within a block and across them. No file may grow past the
        # picture's size, so that a tool that loses its place fails at once
        # instead of writing on.
        if not SHORT_WRITES:
            self.skipTest("needs QRBMP_SHORT_WRITES, the short_writes shim")
        size = len(expected_picture(TEXT))
        for label, refused in [("unnamed new file", False), ("named new file", True)]:
            with self.subTest(label):
                run = self.start(self.deny(refused), 0o644, preexec_fn=limit_file_size(size),
                                 env=dict(os.environ, LD_PRELOAD=SHORT_WRITES))
                self.assert_outcome(run, 0, b"")
                self.assert_left("new")


if __name__ == "__main__":
    main(build="linux")
