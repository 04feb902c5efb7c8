#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: memory running out. A limit on address space that leaves room to
encode the longest text but not for its picture; the limit swept a page at
a time down to where the program cannot start, for texts of each way
through the encoder; and each request for memory of a run failing in turn
(QRBMP_FAIL_ALLOCATION names the preloaded library that fails it); each
growth of the heap refused alone is test_memory_heap.py's. Every run short of memory says "Out of memory" and keeps the old
picture. (Under Wine a limit on address space
would bound Wine's memory with the tool's.) Registered where nothing else
reserves address space: not under AddressSanitizer or valgrind, which
reserve their own. Environment: see harness.py."""

import os
import resource
import signal
import subprocess
import unittest

from harness import (EXE, OLD_PICTURE, Run, ToolTestCase, expected_picture, helper_path, letters,
                     main)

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

if __name__ == "__main__":
    main(build="linux")
