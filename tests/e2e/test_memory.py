#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: a memory limit that leaves room to encode the longest text but not
for its picture. (Under Wine a limit on address space would bound Wine's
memory with the tool's.) Environment: see harness.py."""

import resource
import unittest

from harness import EXE, RUNNER, SANITIZED, ToolTestCase, letters, main

with open(EXE, "rb") as executable:
    INSTRUMENTED = b"__gcov_dump" in executable.read()


@unittest.skipIf(SANITIZED or RUNNER, "AddressSanitizer and valgrind reserve address space of "
                 "their own, so a limit on it does not measure what the tool needs")
class OutOfMemory(ToolTestCase):
    def run_limited(self, text, limit):
        def apply():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        return self.run_tool([text], preexec_fn=apply)

    def test_a_memory_limit_below_the_largest_picture(self):
        # The least address space with which a short text is still written,
        # to 64 KiB, and 4 MiB more: room to encode the longest text, but not
        # for its 7.6 MiB picture.
        works, fails = 1 << 30, 1 << 20
        self.assertEqual(self.run_limited(b"Hello", works).status, 0)
        while works - fails > 64 << 10:
            middle = (works + fails) // 2
            if self.run_limited(b"Hello", middle).status == 0:
                works = middle
            else:
                fails = middle
        limit = works + (4 << 20)
        self.plant_old_picture()
        self.assert_untouched(self.run_limited(letters(1273), limit), b"Out of memory")
        self.assert_written(self.run_limited(b"Hello", limit), b"Hello")

    @unittest.skipIf(INSTRUMENTED, "the coverage build's own handler at exit (gcov's) needs memory "
                     "and crashes the run where there is none left, after the tool's answer")
    def test_memory_running_out_at_each_step(self):
        # From the least address space with which a text is written (to the
        # page) down, a page less each time: each allocation of the run
        # fails in turn, the first ones too, until the system cannot start
        # the program at all (its loader says so). Every run in between
        # says "Out of memory" and keeps the old picture.
        text = "\u00e9t\u00e9".encode()
        page = resource.getpagesize()
        works, fails = 1 << 30, 1 << 20
        self.assertEqual(self.run_limited(text, works).status, 0)
        while works - fails > page:
            middle = (works + fails) // 2
            if self.run_limited(text, middle).status == 0:
                works = middle
            else:
                fails = middle
        self.plant_old_picture()
        limit = works - page
        while True:
            run = self.run_limited(text, limit)
            if run.status == 127 and run.stderr:
                break  # the loader's refusal: the program did not start
            self.assert_untouched(run, b"Out of memory")
            limit -= page
        self.assertLess(limit, works - page, "no limit left the run short of memory")



if __name__ == "__main__":
    main(build="linux")
