#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: the tool with /proc hidden behind an empty tmpfs (the harness's
PROC_HIDDEN) writes beside itself as ever. Not for a runner (valgrind,
qemu-user), which answers /proc/self/exe itself: the test carries the CTest
label no_proc, as test_no_proc.py does. Environment: see harness.py."""

import subprocess

from harness import FAILURE, PROC_HIDDEN, Run, ToolTestCase, main, proc_hiding_refusal

# What a sanitizer's runtime says where it cannot work without /proc.
RUNTIME_WITHOUT_PROC = (b"reading executable name failed", b"has encountered a fatal error")


class ProcHidden(ToolTestCase):
    def test_no_proc(self):
        # With /proc hidden the tool finds itself from the path it was
        # started by and writes beside itself as ever, through a named new
        # file (the unnamed one is named through /proc). test_no_proc.py
        # runs it in a bare chroot, through links and relative paths.
        refusal = proc_hiding_refusal()
        if refusal:
            self.skipTest(refusal)
        # Tried first without a text, which fails at once and says nothing;
        # the tool itself never writes to standard error.
        probe = Run(subprocess.run(PROC_HIDDEN + [self.exe], cwd=self.cwd,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        if any(line in probe.stderr for line in RUNTIME_WITHOUT_PROC):
            self.skipTest("AddressSanitizer's runtime needs /proc itself")
        self.assert_outcome(probe, FAILURE, b"")
        self.plant_old_picture()
        run = Run(subprocess.run(PROC_HIDDEN + [self.exe, "text"], cwd=self.cwd,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        self.assert_written(run, b"text")


if __name__ == "__main__":
    main(build="linux")
