#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: runs stopped through strace at each step of the replacement of
"qr.bmp", the moments that random ones seldom hit. Environment: see
harness.py."""

import os
import signal
import subprocess

from harness import main
from signal_runs import InterruptedRuns, Stopped


class Steps(InterruptedRuns):
    # The moments that random ones seldom hit, each taken exactly: strace
    # sends the signal as the tool enters the system call, and the run must
    # end by it with the picture that step leaves and nothing else.
    STEP_CASES = [
        # label, unnamed files refused, system call, signal, picture left
        ("writing the unnamed file", False, "writev", signal.SIGINT, "old"),
        ("naming it", False, "linkat", signal.SIGTERM, "new"),
        ("renaming it over qr.bmp", False, "rename", signal.SIGHUP, "new"),
        ("writing the named file", True, "writev", signal.SIGQUIT, "old"),
        ("renaming the named file", True, "rename", signal.SIGPIPE, "new"),
        # SIGKILL cannot wait: it ends the run as the call begins.
        ("killed while writing the unnamed file", False, "writev", signal.SIGKILL, "old"),
        ("killed before naming it", False, "linkat", signal.SIGKILL, "old"),
        ("killed after naming it, before the rename", False, "rename", signal.SIGKILL,
         "residual"),
    ]

    def test_a_signal_at_each_step(self):
        if subprocess.run(["strace", "-qq", "-o", os.devnull, "true"],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("strace cannot trace here")
        slot = self.slots[0]
        for label, refused, call, number, left in self.STEP_CASES:
            with self.subTest(label):
                prefix = ["strace", "-qq", "-o", os.devnull, "-e", "trace=" + call, "-e",
                          "inject=%s:signal=%s" % (call, signal.Signals(number).name)]
                if refused:
                    prefix += self.refusing_unnamed_files()
                run = self.start(slot, prefix)
                stdout, stderr = run.communicate()
                outcome = Stopped(0, run, stdout, stderr, slot)
                self.assertEqual((outcome.status, outcome.output), (-number, b""), outcome)
                if left == "residual":
                    self.assert_residual(outcome)
                    continue
                self.assertEqual(list(outcome.left), [], outcome)
                self.assertTrue(outcome.picture == (self.OLD if left == "old" else self.new),
                                outcome)


if __name__ == "__main__":
    main(build="linux")
