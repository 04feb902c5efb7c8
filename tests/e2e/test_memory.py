#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: memory running out. A limit on address space that leaves room to
encode the longest text but not for its picture; the limit swept a page at
a time down to where the program cannot start, for texts of each way
through the encoder; and each growth of the heap refused alone (strace),
which the coverage build counts too; and each request for memory of a run
failing in turn (QRBMP_FAIL_ALLOCATION names the preloaded library that
fails it). Every run short of memory says "Out of memory" and keeps the old
picture. (Under Wine a limit on address space
would bound Wine's memory with the tool's.) Registered where nothing else
reserves address space: not under AddressSanitizer or valgrind, which
reserve their own. Environment: see harness.py."""

import os
import re
import resource
import shutil
import signal
import subprocess
import unittest

from harness import (EXE, OLD_PICTURE, RUNNER, Run, ToolTestCase, expected_picture, helper_path,
                     letters, main, strace_refusal)

with open(EXE, "rb") as executable:
    _image = executable.read()
INSTRUMENTED = b"__gcov_dump" in _image
FAIL_ALLOCATION = helper_path("QRBMP_FAIL_ALLOCATION")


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

    def run_traced(self, text, strace_options, environment):
        return Run(subprocess.run(["strace", "-qq"] + strace_options + self.command([text]),
                                  cwd=self.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=environment))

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

    def test_memory_running_out_at_each_step(self):
        # From the least address space with which a text gets its answer
        # (to the page) down, a page less each time: each allocation of the
        # run fails in turn, the first ones too, until the system cannot
        # start the program at all (its loader says so). Every run in
        # between says "Out of memory" and keeps the old picture. A text
        # marked as UTF-8 is encoded as one segment (QRinput_new2 and the
        # appends); an ASCII one through libqrencode's split
        # (QRcode_encodeString); one longer than any symbol holds (near the
        # most that one argument may be, 128 KiB) is answered "NULL returned"
        # with memory enough, and runs short of it in libqrencode's encoding
        # before it is found too long; and texts that neither of libqrencode's
        # ways fits, which go in as the split of fewest bits (text.cpp's own
        # allocations, then libqrencode's). In the coverage build gcov's handler
        # at exit needs memory too, and crashes a run where none is left,
        # after the tool's answer: there the sweep stops at the first such
        # run (the plain build goes on to the loader's refusal).
        for label, text, answer in [
                ("a text marked as UTF-8", "\u00e9t\u00e9".encode(), None),
                ("an ASCII text", b"Hello, world 42", None),
                ("the split of fewest bits, marked as UTF-8", FEWEST_BITS_UTF8, None),
                ("the split of fewest bits, ASCII", FEWEST_BITS_ASCII, None),
                ("too long, marked as UTF-8", "\u00e9".encode() * 65000, b"NULL returned"),
                ("too long, ASCII", b"a" * 130000, b"NULL returned")]:
            with self.subTest(label):
                self.check_each_limit(text, answer)

    def check_each_limit(self, text, answer):
        """The sweep above for `text`, answered `answer` (None: the picture
        written) with memory enough."""
        page = resource.getpagesize()
        answered = (lambda limit: self.run_limited(text, limit).stdout == answer if answer
                    else self.run_limited(text, limit).status == 0)
        works = 1 << 30
        self.assertTrue(answered(works))
        # A limit that fails, halving from one that works: a static
        # binary needs less than a MiB.
        fails = works // 2
        while answered(fails):
            works, fails = fails, fails // 2
        while works - fails > page:
            middle = (works + fails) // 2
            if answered(middle):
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
            if INSTRUMENTED and (run.status, run.stdout) == (-signal.SIGSEGV, b"Out of memory"):
                break  # gcov's handler at exit, after the tool's answer
            self.assert_untouched(run, b"Out of memory")
            limit -= page
        self.assertLess(limit, works - page, "no limit left the run short of memory")

    def plant_old_picture_with_acl(self):
        """The old picture with a named user's entry in its ACL, which the
        new one must take over (its reading and its writing ask for
        memory); skipped where the file system takes no ACL."""
        self.plant_old_picture()
        os.chmod(self.picture, 0o666)
        done = subprocess.run(["setfacl", "-m", "u:12345:r", self.picture],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            self.skipTest("no ACL on the old picture here: " + done.stdout.decode().strip())

    @unittest.skipIf(STATIC, "a static binary takes no preloaded library")
    def test_each_request_for_memory_failing_in_turn(self):
        # Every request of a run for memory (malloc, calloc, realloc: the
        # tool's, libqrencode's, the C library's), failed one at a time by
        # the preloaded fail_allocation: each run says "Out of memory" and
        # keeps the old picture, or, where the request's failure is one the
        # run can do without, writes its picture; none is refused or
        # crashes, whichever request it is.
        if not FAIL_ALLOCATION:
            self.skipTest("needs QRBMP_FAIL_ALLOCATION, the fail_allocation library")
        count_file = os.path.join(self.root, "count")
        for label, text, acl, another_user in ALLOCATION_TEXTS:
            settings = {"LD_PRELOAD": FAIL_ALLOCATION, "QRBMP_ALLOCATION_COUNT": count_file}
            plant = self.plant_old_picture_with_acl if acl else self.plant_old_picture

            def run(which=0):
                settings["QRBMP_FAILING_ALLOCATION"] = str(which)
                if not another_user:
                    return self.run_tool([text], env=dict(os.environ, **settings))
                # Through env, so that setpriv itself runs without the library.
                return Run(subprocess.run(
                    ["setpriv", "--reuid=%d" % OTHER_USER, "--regid=%d" % OTHER_USER,
                     "--clear-groups", "env"] + ["%s=%s" % item for item in settings.items()]
                    + self.command([text]), cwd=self.cwd, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE))

            with self.subTest(label):
                if another_user:
                    if os.geteuid() != 0:
                        self.skipTest("only root may run the tool as another user")
                    # The user may make the new picture, and the count.
                    os.chmod(self.home, 0o777)
                    os.chmod(self.root, 0o777)
                if os.path.exists(count_file):
                    os.remove(count_file)
                plant()
                self.assert_written(run(), text)
                with open(count_file) as f:
                    count = int(f.read())
                self.assertGreater(count, 0, "no request for memory counted")
            short = 0
            for which in range(1, count + 1):
                with self.subTest(label, failing=which):
                    plant()
                    done = run(which)
                    if INSTRUMENTED and done.status == -signal.SIGSEGV and not done.stdout:
                        # gcov's handler at exit, whose requests are among
                        # the run's, crashed before the run's answer was
                        # flushed: the picture is the old or the new one.
                        self.assertIn(self.read_picture(),
                                      (OLD_PICTURE, expected_picture(text)))
                        self.assert_nothing_else_left()
                    elif done.status == 0:
                        self.assert_written(done, text)
                    else:
                        self.assert_untouched(done, b"Out of memory")
                        short += 1
            with self.subTest(label, check="some run short of memory"):
                self.assertGreater(short, 0, "no failed request left a run short of memory")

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


# Texts that the split of fewest bits alone fits (the README's capacity
# table): "é" and 1,300 digits, and 1,275 bytes of seven digits and a letter.
FEWEST_BITS_UTF8 = ("\u00e9" + "0123456789" * 130).encode()
FEWEST_BITS_ASCII = (b"1234567a" * 160)[:1275]

# Texts of each way through the encoder, for which each request for memory
# failing in turn must leave the run short of memory or written, never
# refused.
ALLOCATION_TEXTS = [
    # label, text, whether the old picture has an ACL, whether another user
    # than its owner replaces it (so that its owner cannot be given and its
    # ACL is rewritten for the new one)
    ("a text marked as UTF-8", "\u00e9t\u00e9".encode(), False, False),
    ("an ASCII text", b"Hello, world 42", False, False),
    ("the one segment, ASCII", b"1a" * 600, False, False),
    ("the split of fewest bits, marked as UTF-8", FEWEST_BITS_UTF8, False, False),
    ("the split of fewest bits, ASCII", FEWEST_BITS_ASCII, False, False),
    ("an ASCII text over a picture with an ACL", b"Hello, world 42", True, False),
    ("an ASCII text over root's picture with an ACL, by another user", b"Hello, world 42", True,
     True),
]
OTHER_USER = 23456  # a user and group of no account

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
