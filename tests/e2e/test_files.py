#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The file beside the executable: the failures provoked for real (a folder
or a picture the user may not write, a folder named "qr.bmp", a full disk, no
/proc, the link of the unnamed file refused), a planted symbolic
link, the new file's permissions, a deep folder, and many runs at once.
Environment: see harness.py."""

import errno
import os
import pwd
import shutil
import stat
import subprocess
import sys
import unittest

from harness import (EXE, FAILURE, RUNNER, SANITIZED, WINDOWS, Run, ToolTestCase, crowded_out,
                     expected_picture, letters, limit_file_size, linux_only, main, strace_refusal,
                     without_runner, zbar_read)
from signal_runs import unnamed_files_offered


def mount_namespace_refusal():
    """Why this process may not hide /proc from a child behind a tmpfs in a
    mount namespace of its own, or None when it may: tried once."""
    if not sys.platform.startswith("linux"):
        return "mount namespaces are Linux's"
    if not shutil.which("unshare"):
        return "no unshare command"
    probe = subprocess.run(["unshare", "--mount", "sh", "-c", "mount -t tmpfs none /proc"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if probe.returncode != 0:
        return ("this process may not mount a tmpfs on /proc in a mount namespace of its "
                "own: %s" % probe.stdout.decode(errors="replace").strip())
    return None


class FileFailures(ToolTestCase):
    def options_for_a_refused_user(self):
        """subprocess options that start the tool as a user whom the
        read-only folder self.home refuses; the test is skipped, with the
        reason, when no such user can be had."""
        probe = os.path.join(self.home, "probe")
        try:
            os.close(os.open(probe, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600))
        except PermissionError:
            return {}
        os.remove(probe)
        return self.options_as_nobody("this process may write a read-only folder",
                                      'touch "$2/probe" 2>/dev/null && exit 4\n')

    def options_as_nobody(self, why, check):
        """subprocess options that start the tool as the user nobody, for a
        case that this process passes (root, CAP_DAC_OVERRIDE) and nobody
        must not: `why` says what this process may do. The shell `check` runs
        as nobody with $2 the tool's folder and exits with 4 where nobody
        passes too. The test is skipped, with the reason, when this process
        may not start one as nobody, or nobody may not reach the tool, or the
        check fails."""
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest(why + ", and there is no user nobody to run the tool as")
        options = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        if WINDOWS:
            # Wine runs only for the owner of its prefix.
            prefix = os.environ.get("QRBMP_NOBODY_WINEPREFIX")
            if not prefix:
                self.skipTest(why + ", and there is no Wine prefix for nobody "
                              "(QRBMP_NOBODY_WINEPREFIX)")
            options["env"] = dict(os.environ, WINEPREFIX=prefix, HOME=os.path.dirname(prefix))
        os.chmod(self.cwd, 0o777)
        script = 'test -x "$0" && cd "$1" || exit 3\n' + check + 'exit 0'
        try:
            tried = subprocess.run(["sh", "-c", script, self.exe, self.cwd, self.home],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   **options)
        except (OSError, subprocess.SubprocessError) as error:
            self.skipTest("%s, and may not start a process as nobody: %s" % (why, error))
        if tried.returncode == 3:
            self.skipTest("%s, and nobody may not run %s from %s" % (why, self.exe, self.cwd))
        if tried.returncode == 4:
            self.skipTest("%s, and so may nobody" % why)
        if tried.returncode != 0:
            self.skipTest("%s, and nobody cannot be given the case (status %d)"
                          % (why, tried.returncode))
        return options

    def test_folder_the_user_may_not_write(self):
        self.plant_old_picture()
        os.chmod(self.home, 0o555)
        options = self.options_for_a_refused_user()
        self.assert_untouched(self.run_tool([b"text"], **options), b"Unable to open file")

    # Windows files take their rights from the folder and the read-only
    # attribute, not from these permissions (test_windows_paths.py has those).
    @linux_only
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

    def test_a_folder_where_the_picture_should_be(self):
        os.mkdir(self.picture)
        run = self.run_tool([b"text"])
        self.assert_outcome(run, FAILURE, b"Unable to open file")
        self.assertTrue(os.path.isdir(self.picture))
        self.assertEqual(os.listdir(self.picture), [])
        self.assert_nothing_else_left()

    def test_full_disk_keeps_the_old_picture(self):
        # A file-size limit below the new picture's size makes a write fail
        # as a full disk would; with SIGXFSZ at its default the tool must
        # still not be killed half-way.
        # Windows has no SIGXFSZ: under Wine only the Linux limit raises it,
        # and Windows reports a full disk as a failed write, as with SIGXFSZ
        # ignored; so the Windows build has that case alone.
        cases = [("SIGXFSZ default", False), ("SIGXFSZ ignored", True)]
        for label, ignore_signal in cases[1:] if WINDOWS else cases:
            with self.subTest(label):
                self.plant_old_picture()
                run = self.run_tool([b"Hello, world"],
                                    preexec_fn=limit_file_size(100000, ignore_signal))
                self.assert_untouched(run, b"Unable to write file")

    # A runner (valgrind, qemu-user) answers for /proc itself.
    @linux_only
    @without_runner
    @unittest.skipIf(SANITIZED, "AddressSanitizer's runtime needs /proc itself")
    def test_no_proc(self):
        # With /proc hidden the tool finds itself from the path it was
        # started by and writes beside itself as ever, through a named new
        # file (the unnamed one is named through /proc). test_no_proc.py
        # runs it in a bare chroot, through links and relative paths.
        refusal = mount_namespace_refusal()
        if refusal:
            self.skipTest(refusal)
        self.plant_old_picture()
        hide_proc = 'mount -t tmpfs none /proc && exec "$0" "$@"'
        run = Run(subprocess.run(["unshare", "--mount", "sh", "-c", hide_proc, self.exe, "text"],
                                 cwd=self.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        self.assert_written(run, b"text")

    def test_planted_symlink_is_replaced_not_followed(self):
        victim = os.path.join(self.root, "victim")
        with open(victim, "wb") as f:
            f.write(b"keep me")
        os.symlink(victim, self.picture)
        self.assert_written(self.run_tool([b"text"]), b"text")
        self.assertFalse(os.path.islink(self.picture))
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"keep me")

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
    # take their rights from the folder.
    @linux_only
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

    @linux_only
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

    def test_a_folder_deeper_than_260_bytes(self):
        deep = self.home
        for i in range(12):
            deep = os.path.join(deep, "folder-%02d-" % i + "d" * 40)
        os.makedirs(deep)
        os.remove(self.exe)
        self.exe = shutil.copy2(EXE, deep)
        self.picture = os.path.join(deep, "qr.bmp")
        self.plant_old_picture()
        self.assert_outcome(self.run_tool([b"deep"]), 0, b"")
        self.assertEqual(self.read_picture(), expected_picture(b"deep"))
        self.assertEqual(sorted(os.listdir(deep)), sorted([os.path.basename(self.exe), "qr.bmp"]))
        self.assertEqual(os.listdir(self.home), ["folder-00-" + "d" * 40])


class UnderLoad(ToolTestCase):
    def test_64_runs_at_once_some_on_a_full_disk(self):
        # Every fourth run may write only 100000 bytes, less than any
        # picture; it must fail alone, and take no other run down with it.
        # The others, of all sizes from version 3 to 26, race to replace
        # the same old picture, and exactly one of theirs is left whole.
        # Under Wine a file-size limit kills a Windows program by SIGXFSZ,
        # which no full Windows disk does, so the limited runs are the
        # Linux build's alone.
        self.plant_old_picture()
        runs = []
        for i in range(64):
            text = letters(20 + 9 * i, seed=i)
            limited = i % 4 == 3 and not WINDOWS
            options = {"preexec_fn": limit_file_size(100000)} if limited else {}
            runs.append((text, limited, self.start_tool([text], **options)))
        written = []
        for text, limited, run in runs:
            stdout, stderr = run.communicate()
            with self.subTest(length=len(text), limited=limited):
                if limited:
                    self.assertEqual((run.returncode, stdout, stderr),
                                     (FAILURE, b"Unable to write file", b""))
                elif not crowded_out(run.returncode, stdout, stderr):
                    self.assertEqual((run.returncode, stdout, stderr), (0, b"", b""))
                    written.append(text)
        text = zbar_read(self.picture)
        self.assertIn(text, written)
        self.assertEqual(self.read_picture(), expected_picture(text))
        self.assert_nothing_else_left()


if __name__ == "__main__":
    main()
