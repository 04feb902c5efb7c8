#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine: runs ended by Ctrl-C and Ctrl-Break while
the new file exists. Environment: see harness.py."""

import os
import pty
import random
import subprocess
import unittest

from harness import (CONSOLE_EVENT, OLD_PICTURE, RUNNER, Run, ToolTestCase,
                     expected_picture, letters, main, windows_path)

STATUS_CONTROL_C_EXIT = 0xC000013A


@unittest.skipUnless(CONSOLE_EVENT, "needs QRBMP_CONSOLE_EVENT, console_event.exe")
class WindowsConsoleEvents(ToolTestCase):
    """Runs of the largest symbol stopped while the new file exists: it must
    not outlive the run, and "qr.bmp" stays the whole old or the whole new
    picture."""

    TEXT = letters(1273)
    EVENTS = ("ctrl-c", "ctrl-break")  # closing the console: test_windows_console_close.py

    def test_console_events_leave_no_new_file(self):
        # console_event.exe starts the tool and, at a random moment in the
        # 4 ms after the new file appears, holds the tool's thread still and
        # delivers the event: it finds the file being written, being moved
        # (the event then waits for the move), or in place. Earlier moments
        # find no file to leave. Under Wine the console sends Ctrl-C alone,
        # to the programs of a console that Wine makes for a program whose
        # input is a terminal; the other two events come as Windows
        # delivers every console event, as a thread started in the process
        # at its CtrlRoutine, and need no console.
        new_picture = expected_picture(self.TEXT)
        rng = random.Random(7)
        pattern = windows_path(self.home) + "\\~qr*"
        for event in self.EVENTS:
            with self.subTest(event):
                interrupted_before_move = 0
                for _ in range(25):
                    self.plant_old_picture()
                    delay = rng.randrange(4000)
                    terminal, console = pty.openpty() if event == "ctrl-c" else (None, None)
                    try:
                        run = Run(subprocess.run(
                            RUNNER + [CONSOLE_EVENT, event, pattern, str(delay),
                                      windows_path(self.exe), self.TEXT],
                            cwd=self.cwd, stdin=console or subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE))
                    finally:
                        if console is not None:
                            os.close(console)
                            os.close(terminal)
                    self.assertIn(run.stdout, [b"exit 0x00000000\r\n", b"exit 0x%08x\r\n"
                                               % STATUS_CONTROL_C_EXIT], "delay %d" % delay)
                    self.assertEqual((run.status, run.stderr), (0, b""))
                    if int(run.stdout.split()[1], 16) == 0:
                        self.assert_whole_and_alone(new_picture)
                        continue
                    self.assert_whole_and_alone(OLD_PICTURE, new_picture)
                    if self.read_picture() == OLD_PICTURE:
                        interrupted_before_move += 1
                if not interrupted_before_move:
                    self.skipTest("no %s came before the move: the tool moved its picture "
                                  "sooner than the moments chosen" % event)


if __name__ == "__main__":
    main(build="windows")
