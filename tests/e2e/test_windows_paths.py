#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine: the 260-byte path buffer, and a picture
that another program holds open. Environment: see harness.py."""

import os
import shutil
import subprocess
import time

from harness import EXE, HOLDER, RUNNER, ToolTestCase, main, windows_path


class WindowsPaths(ToolTestCase):
    def move_executable(self, directory_bytes, name):
        """Moves the executable to a new folder whose Windows path is
        `directory_bytes` long, under the name `name`."""
        folder = os.path.join(self.root, "deep")
        while len(windows_path(folder)) < directory_bytes:
            room = directory_bytes - len(windows_path(folder)) - 1
            folder = os.path.join(folder, "d" * min(room, 200))
        self.assertEqual(len(windows_path(folder)), directory_bytes)
        os.makedirs(folder)
        self.home = folder
        self.exe = os.path.join(folder, name)
        self.picture = os.path.join(folder, "qr.bmp")
        shutil.copy2(EXE, self.exe)

    PATH_CASES = [
        # label, bytes of the directory part, executable name, bytes of the
        # executable's path, written
        ("directory part of 252 bytes", 252, "qr.exe", 259, True),
        ("directory part of 253 bytes", 253, "q.exe", 259, False),
        ("executable path cut short to fit 260 bytes", 252, "qrbmp.exe", 262, False),
    ]

    def test_path_buffer_of_260_bytes(self):
        for label, directory_bytes, name, path_bytes, written in self.PATH_CASES:
            with self.subTest(label):
                self.move_executable(directory_bytes, name)
                self.assertEqual(len(windows_path(self.exe)), path_bytes)
                if written:
                    self.assert_written(self.run_tool([b"text"]), b"text")
                else:
                    self.plant_old_picture()
                    self.assert_untouched(self.run_tool([b"text"]), b"Unable to open file")
                shutil.rmtree(os.path.join(self.root, "deep"))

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
            self.assert_untouched(self.run_tool([b"text"]), b"Unable to open file")
            # Only after a second of tries, in case the holder lets go.
            self.assertGreaterEqual(time.monotonic() - started, 0.9)
        finally:
            holder.stdin.close()
            holder.wait()
            holder.stdout.close()
        self.assert_written(self.run_tool([b"text"]), b"text")


if __name__ == "__main__":
    main(build="windows")
