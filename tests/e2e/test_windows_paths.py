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
import stat
import time

from harness import ToolTestCase, main
from windows_runs import WindowsNameCases


class WindowsNames(WindowsNameCases, ToolTestCase):
    pass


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
        self.plant_old_picture()
        with self.held_open(self.picture):
            started = time.monotonic()
            self.assert_untouched(self.run_tool(["text"]), b"Unable to open file")
            # Only after a second of tries, in case the holder lets go.
            self.assertGreaterEqual(time.monotonic() - started, 0.9)
        self.assert_written(self.run_tool(["text"]), b"text")

if __name__ == "__main__":
    main(build="windows")
