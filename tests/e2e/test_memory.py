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

from harness import ToolTestCase, letters, main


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


if __name__ == "__main__":
    main(build="linux")
