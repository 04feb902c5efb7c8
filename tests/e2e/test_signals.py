#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: runs writing an unnamed temporary file stopped by signals at
random moments, a few at once, with SIGHUP ignored, and killed outright
(SIGKILL), which leaves nothing but the picture; and a run started with
SIGCHLD ignored. test_signals_named_file.py runs the same with unnamed
files refused. Environment: see harness.py."""

import os
import signal
import sys

from harness import main, strace_refusal
from signal_runs import (CatchableSignalCases, InterruptedRuns, Stopped, start_run,
                         unnamed_files_offered)


class CatchableSignals(CatchableSignalCases, InterruptedRuns):
    def prefix(self):
        return []

    def test_started_with_sigchld_ignored(self):
        # As some programs start others: SIGCHLD ignored, which would reap
        # the child that names the new file before the run could learn how
        # it ended. The run writes its picture and says so.
        run = start_run(self.slots[0], self.TEXT,
                        preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
        stdout, stderr = run.communicate()
        outcome = Stopped(0, run, stdout, stderr, self.slots[0])
        self.assertEqual((outcome.status, outcome.output, list(outcome.left)), (0, b"", []),
                         outcome)
        self.assertTrue(outcome.picture == self.new, outcome)


class Killed(InterruptedRuns):
    def test_sigkill_leaves_the_old_or_the_new_picture_alone(self):
        # A run killed outright, its process alone (as kill -9 of its
        # number does), leaves the old or the whole new picture and nothing
        # else: the link of the finished file and its rename over "qr.bmp"
        # are made by a child, which runs on to the rename. Where the run
        # makes them itself (a file system whose close may report a write
        # error, which comes between them), a kill between the two leaves
        # that file, whole (see the README); test_signal_steps.py takes
        # those moments exactly.
        if not unnamed_files_offered(self.home):
            self.skipTest("the file system here offers no unnamed temporary files, so a "
                          "killed run may leave its named file, as the README says")
        apart = self.names_in_a_child()
        runs = self.stop_runs([signal.SIGKILL])[signal.SIGKILL]
        named = 0
        for outcome in runs:
            self.assert_whole_picture(outcome)
            self.assertIn(outcome.status, (0, -signal.SIGKILL), outcome)
            if outcome.left:
                self.assertFalse(apart, "a killed run whose child names its file left %s"
                                 % outcome)
                self.assert_residual(outcome)
                named += 1
        print("%d of %d killed runs left the named new picture" % (named, len(runs)),
              file=sys.stderr)
        self.assert_some_ended_by(signal.SIGKILL, runs)

    def names_in_a_child(self):
        """Whether a whole run here names its new file in a child (a vfork
        in its trace); where strace cannot tell, taken as not."""
        if strace_refusal():
            return False
        trace = os.path.join(self.root, "trace")
        run = start_run(self.slots[0], self.TEXT, ["strace", "-qq", "-o", trace, "-e",
                                                   "trace=vfork"])
        run.communicate()
        self.assertEqual(run.returncode, 0)
        with open(trace) as f:
            return any(line.startswith("vfork(") for line in f)

if __name__ == "__main__":
    main(build="linux")
