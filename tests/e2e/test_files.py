#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The file beside the executable: the failures provoked for real (a folder
the user may not write, a folder named "qr.bmp", a full disk, no path of its
own), a planted symbolic link, the new file's permissions, a deep folder,
and many runs at once. Environment: see harness.py."""

import os
import pwd
import shutil
import stat
import subprocess
import sys
import unittest

from harness import (EXE, FAILURE, RUNNER, SANITIZED, WINDOWS, Run, ToolTestCase, crowded_out,
                     expected_picture, letters, limit_file_size, main, zbar_read)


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
        # This process passes file permissions (root, CAP_DAC_OVERRIDE), so
        # the user nobody runs the tool instead, if this process may start
        # one as nobody and nobody may reach the tool but not write beside it.
        why = "this process may write a read-only folder"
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
        script = ('test -x "$0" && cd "$1" || exit 3\n'
                  'touch "$2/probe" 2>/dev/null && exit 4\n'
                  'exit 0')
        try:
            tried = subprocess.run(["sh", "-c", script, self.exe, self.cwd, self.home],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   **options)
        except (OSError, subprocess.SubprocessError) as error:
            self.skipTest("%s, and may not start a process as nobody: %s" % (why, error))
        if tried.returncode == 3:
            self.skipTest("%s, and nobody may not run %s from %s" % (why, self.exe, self.cwd))
        if tried.returncode != 0:
            self.skipTest("%s, and so may nobody" % why)
        return options

    def test_folder_the_user_may_not_write(self):
        self.plant_old_picture()
        os.chmod(self.home, 0o555)
        options = self.options_for_a_refused_user()
        self.assert_untouched(self.run_tool([b"text"], **options), b"Unable to open file")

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
        for label, ignore_signal in [("SIGXFSZ default", False), ("SIGXFSZ ignored", True)]:
            with self.subTest(label):
                if WINDOWS and not ignore_signal:
                    self.skipTest("Windows programs cannot ignore SIGXFSZ, which only the "
                                  "Linux limit under Wine raises; Windows reports a full disk "
                                  "as a failed write, as with SIGXFSZ ignored")
                self.plant_old_picture()
                run = self.run_tool([b"Hello, world"],
                                    preexec_fn=limit_file_size(100000, ignore_signal))
                self.assert_untouched(run, b"Unable to write file")

    @unittest.skipIf(RUNNER or SANITIZED, "a wrapped or sanitized tool's runtime needs /proc "
                     "itself")
    def test_no_path_of_its_own(self):
        # Without /proc the tool cannot learn where it lies, so it has nowhere
        # to write; it finds that out at the step where it would open the file.
        refusal = mount_namespace_refusal()
        if refusal:
            self.skipTest(refusal)
        self.plant_old_picture()
        hide_proc = 'mount -t tmpfs none /proc && exec "$0" "$@"'
        run = Run(subprocess.run(["unshare", "--mount", "sh", "-c", hide_proc, self.exe, "text"],
                                 cwd=self.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        self.assert_untouched(run, b"Unable to open file")

    def test_planted_symlink_is_replaced_not_followed(self):
        victim = os.path.join(self.root, "victim")
        with open(victim, "wb") as f:
            f.write(b"keep me")
        os.symlink(victim, self.picture)
        self.assert_written(self.run_tool([b"text"]), b"text")
        self.assertFalse(os.path.islink(self.picture))
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"keep me")

    @unittest.skipIf(WINDOWS, "Wine's server creates every file with its own umask, and "
                     "Windows files take their rights from the folder")
    def test_new_picture_gets_the_permissions_of_a_plain_create(self):
        for mask in (0o022, 0o077):
            with self.subTest(umask=oct(mask)):
                self.plant_old_picture()
                os.chmod(self.picture, 0o600 if mask == 0o022 else 0o666)
                plain = self.plain_create_mode(mask)
                run = self.run_tool([b"text"], preexec_fn=lambda: os.umask(mask))
                self.assert_written(run, b"text")
                self.assertEqual(stat.S_IMODE(os.stat(self.picture).st_mode), plain)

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

    @unittest.skipIf(RUNNER, "a wrapped executable may have a path limit of its own")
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
