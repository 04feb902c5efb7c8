#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: the file beside the executable where the Windows build has other
rules (test_files.py has the cases of both): a picture the user may not
write, the new file's permissions, and the link of the unnamed file
refused. Environment: see harness.py."""

import errno
import os
import pwd
import stat
import subprocess

from harness import RUNNER, Run, ToolTestCase, main, strace_refusal
from signal_runs import unnamed_files_offered


class FileFailures(ToolTestCase):
    # Windows files take their rights from a DACL and the read-only
    # attribute, not from these permissions (test_windows_paths.py has the
    # attribute, platform_win32_test.cpp the DACL).
    def test_a_picture_the_user_may_not_write(self):
        # A plain open for writing would refuse these, so the run does too,
        # although the folder lets it put a new file in their place.
        for label, mode, own in [("read-only, the user's own", 0o444, True),
                                 ("another user's, writable by its owner only", 0o644, False)]:
            with self.subTest(label):
                if os.path.lexists(self.picture):
                    os.remove(self.picture)
                self.plant_old_picture()
                os.chmod(self.home, 0o777)
                os.chmod(self.picture, mode)
                options = self.options_for_a_refused_writer(own)
                self.assert_untouched(self.run_tool([b"text"], **options), b"Unable to open file")
                self.assertEqual(stat.S_IMODE(os.stat(self.picture).st_mode), mode)

    def options_for_a_refused_writer(self, own):
        """subprocess options that start the tool as a user who may create
        files beside it but not write self.picture, which is that user's own
        if `own`, else another user's."""
        try:
            os.close(os.open(self.picture, os.O_WRONLY))
        except PermissionError:
            if own:
                return {}
            self.skipTest("needs another user's file, which only a process that passes file "
                          "permissions (root) can plant")
        if own:
            why = "this process may write a read-only file"
            try:
                nobody = pwd.getpwnam("nobody")
            except KeyError:
                self.skipTest(why + ", and there is no user nobody to run the tool as")
            os.chown(self.picture, nobody.pw_uid, nobody.pw_gid)
        else:
            why = "the picture planted is this process's own, so another user must run the tool"
        return self.options_as_nobody(why, 'touch "$2/probe" && rm "$2/probe" || exit 5\n'
                                           'test -w "$2/qr.bmp" && exit 4\n')

    # What the new picture's permissions are: a regular "qr.bmp" passes its
    # bits (and, where this process may give them, its owner and group) to
    # the new file whatever the umask; where there was none, or a symlink,
    # the new file gets what a plain create gives.
    PERMISSION_CASES = [
        # label, what "qr.bmp" is before (None: nothing), its mode, umask
        ("private picture", "file", 0o600, 0o022),
        ("readable by the group, under a stricter umask", "file", 0o640, 0o077),
        ("writable by everyone, under umask 022", "file", 0o666, 0o022),
        ("read-only, for a user who may write it anyway", "file", 0o444, 0o022),
        ("no picture yet", None, None, 0o022),
        ("no picture yet, under umask 077", None, None, 0o077),
        ("a symlink to a private file", "symlink", 0o600, 0o022),
    ]

    # Wine's server creates every file with its own umask, and Windows files
    # take their rights from a DACL.
    def test_new_picture_permissions(self):
        victim = os.path.join(self.root, "victim")
        for label, before, mode, mask in self.PERMISSION_CASES:
            with self.subTest(label):
                for path in (self.picture, victim):
                    if os.path.lexists(path):
                        os.remove(path)
                if before == "symlink":
                    with open(victim, "wb") as f:
                        f.write(b"keep me")
                    os.chmod(victim, mode)
                    os.symlink(victim, self.picture)
                elif before == "file":
                    self.plant_old_picture()
                    os.chmod(self.picture, mode)
                    if os.geteuid() == 0:
                        # Root may give the new file another user's owner and
                        # group, where the system has one (a user namespace
                        # may map no such user).
                        try:
                            os.chown(self.picture, 65534, 65534)
                        except OSError as error:
                            self.assertEqual(error.errno, errno.EINVAL)
                    try:
                        os.close(os.open(self.picture, os.O_WRONLY))
                    except PermissionError:
                        self.skipTest("this process may not write a file of mode %o, which "
                                      "test_a_picture_the_user_may_not_write covers" % mode)
                old = os.lstat(self.picture) if before == "file" else None
                plain = self.plain_create_mode(mask)
                run = self.run_tool([b"text"], preexec_fn=lambda: os.umask(mask))
                self.assert_written(run, b"text")
                now = os.lstat(self.picture)
                if before == "file":
                    self.assertEqual((stat.S_IMODE(now.st_mode), now.st_uid, now.st_gid),
                                     (mode, old.st_uid, old.st_gid))
                else:
                    self.assertEqual(stat.S_IMODE(now.st_mode), plain)
                if before == "symlink":
                    self.assertEqual(stat.S_IMODE(os.stat(victim).st_mode), mode)

    def plain_create_mode(self, mask):
        """The permissions that a plain create (mode 0666) under umask `mask`
        gives a new file beside the tool, tried: 0666 less the umask, unless
        the folder has a default ACL, which then decides instead."""
        probe = os.path.join(self.home, "probe")
        old_mask = os.umask(mask)
        try:
            os.close(os.open(probe, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))
        finally:
            os.umask(old_mask)
        mode = stat.S_IMODE(os.stat(probe).st_mode)
        os.remove(probe)
        return mode

    # A link of the unnamed file refused where a named new file still works:
    # the run falls back to one, writes the exact picture and leaves nothing
    # else. Any other failure of the link is a failure of the run.
    LINK_CASES = [
        # label, error strace makes linkat return, whether the run falls back
        ("refused by a security profile", "EPERM", True),
        ("refused by a security module", "EACCES", True),
        ("no /proc", "ENOENT", True),
        ("linkat unknown to a filter", "ENOSYS", True),
        ("no room for the name", "ENOSPC", False),
    ]

    def test_a_refused_link_falls_back_to_a_named_file(self):
        # Under a runner (qemu-user, valgrind) the tool's calls are the
        # runner's, or those of a process it starts: strace follows them all.
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        if not unnamed_files_offered(self.home):
            self.skipTest("the file system here offers no unnamed temporary files, so there is "
                          "no link to refuse")
        trace = os.path.join(self.root, "trace")
        for label, error, falls_back in self.LINK_CASES:
            with self.subTest(label, error=error):
                self.plant_old_picture()
                os.chmod(self.picture, 0o640)
                command = ["strace", "-f", "-qq", "-o", trace, "-e", "trace=linkat", "-e",
                           "inject=linkat:error=" + error] + RUNNER + [self.exe, "text"]
                run = Run(subprocess.run(command, cwd=self.cwd, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE))
                with open(trace) as f:
                    self.assertIn("(INJECTED)", f.read())
                if falls_back:
                    self.assert_written(run, b"text")
                    self.assertEqual(stat.S_IMODE(os.stat(self.picture).st_mode), 0o640)
                else:
                    self.assert_untouched(run, b"Unable to open file")


if __name__ == "__main__":
    main(build="linux")
