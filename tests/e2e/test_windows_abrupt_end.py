#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine: runs ended abruptly (TerminateProcess, a
crash) in the middle of writing the new file. Environment: see
harness.py."""

import os
import signal
import time

from harness import OLD_PICTURE, ToolTestCase, expected_picture, letters, main


class WindowsAbruptEnd(ToolTestCase):
    """Runs of the largest symbol killed in the middle of writing the new
    file: it must not outlive the run, and "qr.bmp" stays the whole old
    picture."""

    TEXT = letters(1273)

    def new_files(self):
        return [name for name in self.home_entries() if name.startswith("~qr")]

    def test_ended_abruptly_while_writing(self):
        # A process ended without warning (TerminateProcess, a crash; under
        # Wine its Linux process killed) runs no code of its own: the new
        # file must go by itself. Each run is frozen once its new file holds
        # its first bytes; one frozen in the middle of the write is killed,
        # any other thawed and left to finish.
        new_picture = expected_picture(self.TEXT)
        killed = 0
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                self.plant_old_picture()
                run = self.start_tool([self.TEXT])
                size = self.freeze_once_written_to(run)
                if size is not None and 0 < size < len(new_picture):
                    os.kill(run.pid, signal.SIGKILL)
                    run.communicate()
                    killed += 1
                    self.wait_for_new_files_to_go()
                    self.assert_whole_and_alone(OLD_PICTURE)
                    continue
                if size is not None:
                    os.kill(run.pid, signal.SIGCONT)
                stdout, stderr = run.communicate()
                self.assertEqual((run.returncode, stdout, stderr), (0, b"", b""))
                self.assert_whole_and_alone(new_picture)
        if not killed:
            self.skipTest("no run was caught in the middle of its write")

    def freeze_once_written_to(self, run):
        """Stops `run` (SIGSTOP) as soon as its new file holds a byte, and
        gives that file's size then, or None if the run ends first."""
        while run.poll() is None:
            for name in self.new_files():
                path = os.path.join(self.home, name)
                try:
                    if os.stat(path).st_size == 0:
                        continue
                    os.kill(run.pid, signal.SIGSTOP)
                    return os.stat(path).st_size
                except FileNotFoundError:  # moved into place meanwhile
                    return 0
        return None

    def wait_for_new_files_to_go(self):
        # Wine's server closes a killed process's files once it notices the
        # end, a moment after the process is reaped.
        deadline = time.monotonic() + 10
        while self.new_files() and time.monotonic() < deadline:
            time.sleep(0.01)


if __name__ == "__main__":
    main(build="windows")
