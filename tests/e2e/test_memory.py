#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: a memory limit that leaves room to encode the longest text but not
for its picture. (Under Wine a limit on address space would bound Wine's
memory with the tool's.) Registered where nothing else reserves address
space: not under AddressSanitizer or valgrind, which reserve their own.
Environment: see harness.py."""

import resource
import signal
import unittest

from harness import EXE, ToolTestCase, letters, main

with open(EXE, "rb") as executable:
    _image = executable.read()
INSTRUMENTED = b"__gcov_dump" in _image


def _has_interpreter(image):
    """Whether an ELF executable names a loader (PT_INTERP), as a dynamic
    one does; a static one starts with no loader to refuse it."""
    if image[:4] != b"\x7fELF":
        return True
    wide, order = image[4] == 2, "little" if image[5] == 1 else "big"
    number = lambda at, size: int.from_bytes(image[at:at + size], order)
    table, entry, count = ((number(32, 8), number(54, 2), number(56, 2)) if wide else
                           (number(28, 4), number(42, 2), number(44, 2)))
    return any(number(table + i * entry, 4) == 3 for i in range(count))


STATIC = not _has_interpreter(_image)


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
        works = 1 << 30
        self.assertEqual(self.run_limited(text, works).status, 0)
        # A limit that fails, halving from one that works: a static
        # binary needs less than a MiB.
        fails = works // 2
        while self.run_limited(text, fails).status == 0:
            works, fails = fails, fails // 2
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
            if STATIC and run.status == -signal.SIGSEGV and not run.stdout:
                # A static binary has no loader to refuse it: the kernel
                # cannot give it the stack its start needs. (The dynamic
                # build's run of this test tells a crash of the tool's own.)
                break
            self.assert_untouched(run, b"Out of memory")
            limit -= page
        self.assertLess(limit, works - page, "no limit left the run short of memory")



if __name__ == "__main__":
    main(build="linux")
