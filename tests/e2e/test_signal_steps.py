#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: runs stopped through strace at each step of the replacement of
"qr.bmp", the moments that random ones seldom hit. Environment: see
harness.py."""

import os
import signal

from harness import main, strace_refusal
from signal_runs import InterruptedRuns, Stopped


class Steps(InterruptedRuns):
    # The moments that random ones seldom hit, each taken exactly: strace
    # sends the signal as the tool enters the system call, and the run must
    # end by it with the picture that step leaves and nothing else.
    STEP_CASES = [
        # label, unnamed files refused, system call (":last": its last call
        # in a run), signal, picture left
        ("writing the unnamed file", False, "writev", signal.SIGINT, "old"),
        ("naming it", False, "linkat", signal.SIGTERM, "new"),
        ("renaming it over qr.bmp", False, "rename", signal.SIGHUP, "new"),
        ("writing the named file", True, "writev", signal.SIGQUIT, "old"),
        ("renaming the named file", True, "rename", signal.SIGPIPE, "new"),
        # SIGKILL cannot wait: it ends the run as the call begins. Only the
        # gap between the link and the rename leaves a file: the unnamed
        # file is closed after the rename.
        ("killed while writing the unnamed file", False, "writev", signal.SIGKILL, "old"),
        ("killed before naming it", False, "linkat", signal.SIGKILL, "old"),
        ("killed after naming it, before the rename", False, "rename", signal.SIGKILL,
         "residual"),
        ("killed at its close, after the rename", False, "close:last", signal.SIGKILL, "new"),
    ]

    def test_a_signal_at_each_step(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        slot = self.slots[0]
        for label, refused, call, number, left in self.STEP_CASES:
            with self.subTest(label):
                prefix = self.refusing_unnamed_files() if refused else []
                call, _, which = call.partition(":")
                when = ""
                if which == "last":
                    when = ":when=%d" % self.calls_in_a_run(slot, prefix, call)
                prefix = ["strace", "-qq", "-o", os.devnull, "-e", "trace=" + call, "-e",
                          "inject=%s:signal=%s%s" % (call, signal.Signals(number).name,
                                                     when)] + prefix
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

    def calls_in_a_run(self, slot, prefix, call):
        """How many times a whole run makes the system call `call`."""
        trace = os.path.join(self.root, "trace")
        run = self.start(slot, ["strace", "-qq", "-o", trace, "-e", "trace=" + call] + prefix)
        run.communicate()
        self.assertEqual(run.returncode, 0)
        with open(trace) as f:
            return sum(1 for line in f if line.startswith(call + "("))


if __name__ == "__main__":
    main(build="linux")
