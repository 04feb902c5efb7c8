#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: memory running out for one allocation, the run going on: each
growth of the heap refused alone (strace), for texts of each way through
the encoder, from a short folder and from one thousands of bytes deep. Every
run short of memory says "Out of memory" and keeps the old picture; unlike
a limit on address space (test_memory.py) this leaves memory for gcov's
handler at exit, so the coverage build counts these runs too. Registered
beside test_memory.py. Environment: see harness.py."""

import os
import re
import shutil
import subprocess
import unittest

from harness import EXE, RUNNER, Run, ToolTestCase, letters, main, strace_refusal
from test_memory import FEWEST_BITS_ASCII, FEWEST_BITS_UTF8, STATIC


class HeapGrowths(ToolTestCase):
    def run_traced(self, text, strace_options, environment):
        return Run(subprocess.run(["strace", "-qq"] + strace_options + self.command([text]),
                                  cwd=self.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=environment))

    @unittest.skipIf(STATIC, "needs glibc's allocator (the static builds are musl's), whose heap "
                     "the tunable glibc.malloc.top_pad=0 makes grow a page at a time")
    def test_the_heap_refused_each_time_it_grows(self):
        # Memory running out for one allocation, the run going on: the
        # heap made to grow by no more than each allocation needs
        # (glibc.malloc.top_pad=0), so that the allocations of the encoder
        # grow it too, and then each growth of a whole run refused in turn,
        # the brk and the mmap that malloc tries instead (strace: brk
        # answering 0, as glibc takes a refusal, and mmap ENOMEM). Until the
        # executable's path is read (the last readlink of /proc/self/exe)
        # the run answers as with memory enough: glibc, refused the table
        # that its first malloc makes (tcache), makes it again in an arena
        # of its own, and a path that cannot be held is found again from the
        # one the run was started by. At every later growth the run says
        # "Out of memory" and keeps the old picture. From a folder some
        # thousands of bytes deep, the picture's path and the new file's
        # name grow the heap too. Unlike a limit on address space this
        # leaves memory for gcov's handler at exit, so the coverage build
        # counts these runs too.
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        if RUNNER:
            self.skipTest("strace would count the calls of the runner (%s) too" % RUNNER[0])
        environment = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.top_pad=0")
        trace = os.path.join(self.root, "trace")
        for folder, depth in [("a short folder", 0), ("a folder 3,000 bytes deep", 3000)]:
            self.move_to_a_folder_this_deep(depth)
            for label, text, answer in HEAP_TEXTS:
                with self.subTest(label, folder=folder):
                    self.plant_old_picture()
                    run = self.run_traced(text, ["-o", trace, "-e", "trace=" + HEAP_LANDMARKS],
                                          environment)
                    self.assert_answer(run, text, answer)
                    growths = heap_growths(trace)
                    self.assertTrue(any(not early for _, _, early in growths),
                                    "the heap grew only while the executable's path was read")
                    for index, (brk, mmap, early) in enumerate(growths):
                        with self.subTest(growth=index + 1):
                            self.plant_old_picture()
                            run = self.run_traced(text, [
                                "-o", os.devnull, "-e", "inject=brk:retval=0:when=%d" % brk,
                                "-e", "inject=mmap:error=ENOMEM:when=%d" % mmap], environment)
                            self.assert_answer(run, text, answer if early else b"Out of memory")

    def move_to_a_folder_this_deep(self, depth):
        """Moves the tool's folder to one whose path is at least `depth`
        bytes long, inside the test's own."""
        folder = os.path.join(self.root, "deep")
        while len(folder) < depth:
            folder = os.path.join(folder, "d" * min(200, depth - len(folder)))
        if depth:
            os.makedirs(folder)
            self.exe = shutil.copy2(EXE, folder)
            self.home = folder
            self.picture = os.path.join(folder, "qr.bmp")

    def assert_answer(self, run, text, answer):
        """The picture of `text` written where `answer` is None, else that
        failure's message with the old picture kept."""
        if answer is None:
            self.assert_written(run, text)
        else:
            self.assert_untouched(run, answer)


# Texts whose encoding grows the heap, and what a run answers with memory
# enough (None: the picture written): one marked as UTF-8 (one segment),
# ASCII ones through libqrencode's split, long and short, and texts longer
# than any symbol holds, which libqrencode copies whole (the one segment
# after the ECI header; the split) before it finds them too long.
HEAP_TEXTS = [
    ("a text marked as UTF-8", ("\u00e9t\u00e9 " * 60).encode(), None),
    ("a short ASCII text", b"Hello", None),
    ("the longest text of letters", letters(1273), None),
    ("digits and letters, many segments", b"1a" * 400, None),
    ("digits and letters, one segment", b"1a" * 600, None),
    ("the split of fewest bits, marked as UTF-8", FEWEST_BITS_UTF8, None),
    ("the split of fewest bits, ASCII", FEWEST_BITS_ASCII, None),
    ("too long, marked as UTF-8", "\u00e9".encode() * 65000, b"NULL returned"),
    ("too long, ASCII", b"a" * 130000, b"NULL returned"),
]

# The calls that heap_growths reads: the heap's growths, the mappings malloc
# falls back to, and where the run's own allocations end.
HEAP_LANDMARKS = "brk,mmap,rename,newfstatat,openat,readlink"


def heap_growths(trace):
    """Each growth of the heap in a trace of HEAP_LANDMARKS up to where the
    run's own allocations end (the rename of a picture written; the buffer
    of a failure's message, whose size stdio reads from standard output's
    status first, and without which the message is written all the same;
    gcov's handler at exit, which opens the count files): (which brk call
    it is, which mmap call malloc makes next if it is refused, counted
    from 1, and whether it comes before the last readlink of
    /proc/self/exe). A brk below the break gives memory back: no growth."""
    with open(trace) as f:
        lines = f.read().splitlines()
    reads = [i for i, line in enumerate(lines) if line.startswith('readlink("/proc/self/exe"')]
    brks = mmaps = 0
    end = None
    growths = []
    for i, line in enumerate(lines):
        if (line.startswith(("rename(", "newfstatat(1,"))
                or line.startswith("openat(") and '.gcda"' in line):
            break
        if line.startswith("mmap("):
            mmaps += 1
        elif line.startswith("brk("):
            brks += 1
            asked, given = re.match(r"brk\((NULL|0x[0-9a-f]+)\) += (0x[0-9a-f]+)", line).groups()
            if asked != "NULL" and end is not None and int(asked, 16) > end:
                growths.append((brks, mmaps + 1, bool(reads) and i < reads[-1]))
            end = int(given, 16)
    return growths


if __name__ == "__main__":
    main(build="linux")
