#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine, in code page 1252: the picture lands beside
the executable whatever its folder and name are called and however long its
path is; what may not be replaced is refused at once; a picture that another
program holds open is refused after a second of tries.
test_windows_code_pages.py runs the names in other code pages.
Environment: see harness.py."""

import os
import shutil
import stat
import subprocess
import time

from harness import EXE, HOLDER, RUNNER, ToolTestCase, expected_picture, main, windows_path


def folder_of_length(base, length):
    """A folder below `base` whose Windows path is `length` characters long,
    made of names of at most 200."""
    folder = base
    while len(windows_path(folder)) < length:
        room = length - len(windows_path(folder)) - 1
        folder = os.path.join(folder, "d" * min(room, 200))
    assert len(windows_path(folder)) == length, folder
    return folder


class WindowsNames(ToolTestCase):
    """Folders and executable names that the ANSI code page cannot hold, or
    that it would turn into other names (best-fit look-alikes, a full-width
    backslash becoming a real one), each with those other names present as
    folders: the picture goes beside the executable and nowhere else."""

    CODE_PAGE = "1252"
    # A folder whose name the code page cannot hold.
    OUTSIDE = ["日本", "Ελλάδα"]

    def name_cases(self):
        # label, the executable's folder (relative to a fresh folder), its
        # name, folders made beside it first (the look-alike twins)
        cases = [
            ("a folder that 1252 shows only as look-alikes", "Łódź", "qrbmp.exe",
             ["Lódz", "Lodz"]),
            ("a full-width backslash in the executable's name", "app", "qr＼code.exe",
             ["app/qr"]),
            ("full-width backslashes and dots in a folder's name", "a/b/x＼..＼..＼target",
             "qrbmp.exe", ["a/target", "target", "a/b/x"]),
            ("a name whose Shift JIS bytes hold a backslash's", "ソフト", "ソフト.exe", []),
        ]
        cases += [("a folder outside the code page: " + name, name, "qrbmp.exe", [])
                  for name in self.OUTSIDE]
        return cases

    def test_picture_lands_beside_the_executable(self):
        cases = self.name_cases() + [("a 300-character folder", 300, "qrbmp.exe", []),
                                     ("a 700-character folder", 700, "qrbmp.exe", [])]
        for i, (label, folder, name, twins) in enumerate(cases):
            with self.subTest(label, code_page=self.CODE_PAGE):
                base = os.path.join(self.root, "case-%d" % i)
                os.mkdir(base)
                for twin in twins:
                    os.makedirs(os.path.join(base, twin))
                if isinstance(folder, int):
                    self.home = folder_of_length(base, folder)
                else:
                    self.home = os.path.join(base, folder)
                os.makedirs(self.home, exist_ok=True)
                self.exe = shutil.copy2(EXE, os.path.join(self.home, name))
                self.picture = os.path.join(self.home, "qr.bmp")
                self.assert_outcome(self.run_tool(["text"]), 0, b"")
                self.assertEqual(self.read_picture(), expected_picture(b"text"))
                # The twins stay empty: no file but these two anywhere.
                everything = sorted(os.path.join(place, entry) for place, _, files in os.walk(base)
                                    for entry in files)
                self.assertEqual(everything, sorted([self.exe, self.picture]))
                self.assertEqual(os.listdir(self.cwd), [])


class WindowsPaths(ToolTestCase):
    def test_what_may_not_be_replaced_is_refused_at_once(self):
        # A read-only picture (Wine shows a file without write bits as
        # read-only), which a plain open for writing refuses, and a folder
        # of that name: refused without the second of tries that a file held
        # by another program gets; Wine on its own would replace the
        # read-only one. A plain run just before gives the time that a run
        # takes here.
        for label in ("a read-only qr.bmp", "a folder named qr.bmp"):
            with self.subTest(label):
                self.plant_old_picture()
                started = time.monotonic()
                self.assert_written(self.run_tool(["text"]), b"text")
                plain = time.monotonic() - started
                if label.startswith("a folder"):
                    os.remove(self.picture)
                    os.mkdir(self.picture)
                else:
                    self.plant_old_picture()
                    os.chmod(self.picture, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
                started = time.monotonic()
                run = self.run_tool(["text"])
                refused = time.monotonic() - started
                if label.startswith("a folder"):
                    self.assert_outcome(run, 255, b"Unable to open file")
                    self.assertTrue(os.path.isdir(self.picture))
                    self.assert_nothing_else_left()
                    os.rmdir(self.picture)
                else:
                    self.assert_untouched(run, b"Unable to open file")
                    os.chmod(self.picture, 0o644)
                self.assertLess(refused, plain + 0.6, "refused only after tries")

    def test_picture_held_open_by_another_program(self):
        if not HOLDER:
            self.skipTest("needs QRBMP_HOLDER, hold_file.exe")
        self.plant_old_picture()
        holder = subprocess.Popen(RUNNER + [HOLDER, windows_path(self.picture)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            started = time.monotonic()
            self.assert_untouched(self.run_tool(["text"]), b"Unable to open file")
            # Only after a second of tries, in case the holder lets go.
            self.assertGreaterEqual(time.monotonic() - started, 0.9)
        finally:
            holder.stdin.close()
            holder.wait()
            holder.stdout.close()
        self.assert_written(self.run_tool(["text"]), b"text")


if __name__ == "__main__":
    main(build="windows")
