#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: the catchable and ignored signals of test_signals.py again, with
unnamed temporary files refused (QRBMP_DENY_TMPFILE), so that the runs fall
back to a named file. Environment: see harness.py."""

from harness import main
from signal_runs import CatchableSignalCases, InterruptedRuns


class CatchableSignalsNamedFile(CatchableSignalCases, InterruptedRuns):
    def prefix(self):
        # The helper checks that an unnamed file is refused before it starts
        # the tool, so the runs that work (run_length checks them) have
        # used a named file.
        return self.refusing_unnamed_files()


if __name__ == "__main__":
    main(build="linux")
