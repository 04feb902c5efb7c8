#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The file beside the executable: the failures provoked for real (a folder
the user may not write, a folder named "qr.bmp", a full disk), a planted
symbolic link, a deep folder, and many runs at once; test_files_linux.py has
the cases of the Linux build alone. Environment: see harness.py."""

import os
import shutil

from harness import (EXE, FAILURE, WINDOWS, ToolTestCase, crowded_out, expected_picture, letters,
                     limit_file_size, main, zbar_read)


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

    def test_planted_symlink_is_replaced_not_followed(self):
        victim = os.path.join(self.root, "victim")
        with open(victim, "wb") as f:
            f.write(b"keep me")
        os.symlink(victim, self.picture)
        self.assert_written(self.run_tool([b"text"]), b"text")
        self.assertFalse(os.path.islink(self.picture))
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"keep me")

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
