#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Runs a command as one case of a report, for a script's own checks:

    command_case.py REPORT NAME COMMAND...

The case NAME passes when COMMAND ends with status 0; where it does not,
its output is shown and the case carries the end of it. Where
QRBMP_JUNIT_DIR names a folder, the case goes there through
case_report.py, as a report of its own, REPORT-XXXXXXXX.cases.xml. The
exit status is COMMAND's where it failed, else 0."""

import os
import subprocess
import sys
import tempfile
import unittest

import case_report

OUTPUT_KEPT = 64 * 1024  # the end of a failed command's output that its case keeps
NAME = None
COMMAND = None
STATUS = 0


class Command(unittest.TestCase):
    def test_command(self):
        global STATUS
        with self.subTest(NAME):
            # Descriptors stay open, as a shell passes them: a command may name
            # one (/dev/fd/N).
            run = subprocess.run(COMMAND, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 close_fds=False)
            STATUS = run.returncode
            if run.returncode != 0:
                sys.stderr.buffer.write(run.stdout)
                sys.stderr.flush()
            output = run.stdout[-OUTPUT_KEPT:].decode(errors="replace")
            self.assertEqual(run.returncode, 0, "%s\n%s failed (status %d)"
                             % (output, NAME, run.returncode))


def main():
    global NAME, COMMAND
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    report, NAME, COMMAND = sys.argv[1], sys.argv[2], sys.argv[3:]
    folder = os.environ.get("QRBMP_JUNIT_DIR")
    if folder:
        os.makedirs(folder, exist_ok=True)
        handle, path = tempfile.mkstemp(prefix=report + "-", suffix=case_report.CASES, dir=folder)
        os.close(handle)
        os.environ["QRBMP_TEST_NAME"] = os.path.basename(path)[:-len(case_report.CASES)]
    # Only the reporter's own output: the command's is shown where it fails.
    try:
        case_report.main(argv=[sys.argv[0], "-q"])
    except SystemExit as end:
        if end.code not in (0, None):
            sys.exit(STATUS or end.code)


if __name__ == "__main__":
    main()
