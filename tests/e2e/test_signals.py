#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: runs writing an unnamed temporary file stopped by signals at
random moments, a few at once, with SIGHUP ignored, and killed outright
(SIGKILL). test_signals_named_file.py runs the same with unnamed files
refused. Environment: see harness.py."""

import signal
import sys

from harness import main
from signal_runs import CatchableSignalCases, InterruptedRuns, unnamed_files_offered


class CatchableSignals(CatchableSignalCases, InterruptedRuns):
    def prefix(self):
        return []


class Killed(InterruptedRuns):
    def test_sigkill_leaves_nothing_but_the_residual(self):
        # A run killed between naming the finished file and the rename over
        # "qr.bmp" (two system calls, see the README) leaves that file, whole;
        # test_signal_steps.py takes that moment exactly. Random moments hit
        # it seldom (about 1 run in 300 here), and nothing else may be left.
        if not unnamed_files_offered(self.home):
            self.skipTest("the file system here offers no unnamed temporary files, so a "
                          "killed run may leave its named file, as the README says")
        runs = self.stop_runs([signal.SIGKILL])[signal.SIGKILL]
        named = 0
        for outcome in runs:
            self.assert_whole_picture(outcome)
            self.assertIn(outcome.status, (0, -signal.SIGKILL), outcome)
            if outcome.left:
                self.assert_residual(outcome)
                named += 1
        print("%d of %d killed runs left the named new picture" % (named, len(runs)),
              file=sys.stderr)
        self.assert_some_ended_by(signal.SIGKILL, runs)


if __name__ == "__main__":
    main(build="linux")
