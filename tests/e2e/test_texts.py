#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The texts: each gives the golden picture (golden.py) and the harness's
drawing agrees with them, the long ones give the harness's drawing, and the
refused ones leave the folder as it was: in every build. The readers read
these pictures once, in the plain Linux build (test_readers.py).
Environment: see harness.py."""

import hashlib
import os
import re

from golden import GOLDEN, LONG_TEXTS, SCRIPTS, cut, typed_only
from harness import FAILURE, WINDOWS, ToolTestCase, expected_picture, letters, main, symbol_width


class Texts(ToolTestCase):
    # The Windows build takes typed text: the bytes that are no UTF-8 reach
    # only the Linux build.
    CASES = [case for case in GOLDEN if not WINDOWS or typed_only(case[1])]

    def test_texts_give_the_golden_pictures(self):
        for label, text, side, digest in self.CASES:
            with self.subTest(label):
                self.plant_old_picture()
                self.assert_outcome(self.run_tool([text]), 0, b"")
                picture = self.read_picture()
                self.assertEqual(symbol_width(picture), side)
                self.assertEqual(hashlib.sha256(picture).hexdigest(), digest)
                self.assert_nothing_else_left()

    def test_the_harness_draws_the_golden_pictures(self):
        # The harness's drawing is the oracle of the other tests (random
        # texts, the interrupted runs): it must give the golden pictures too.
        for label, text, _, digest in GOLDEN:
            with self.subTest(label):
                raw = text.encode() if isinstance(text, str) else text
                self.assertEqual(hashlib.sha256(expected_picture(raw)).hexdigest(), digest)

    def test_arguments_after_the_first_are_ignored(self):
        label, text, _, digest = GOLDEN[0]
        self.assert_outcome(self.run_tool([text, "second", "third"]), 0, b"")
        self.assertEqual(hashlib.sha256(self.read_picture()).hexdigest(), digest)
        self.assert_nothing_else_left()


class Refusals(ToolTestCase):
    CASES = [
        ("no argument", [], b""),
        ("empty text", [""], b"NULL returned"),
        ("one letter more than the largest symbol holds", [letters(1274)], b"NULL returned"),
        ("one UTF-8 byte more than the largest symbol holds", ["ü" + "a" * 1271],
         b"NULL returned"),
        ("425 characters of three UTF-8 bytes", ["日" * 425], b"NULL returned"),
        ("one byte more than the split of fewest bits holds, of digits and letters",
         [cut("1234567a", 1276)], b"NULL returned"),
        ("one digit more than the split of fewest bits holds after é",
         ["é" + cut("0123456789", 3043)], b"NULL returned"),
        ("one digit more than the largest symbol holds", [cut("0123456789", 3058)],
         b"NULL returned"),
        ("one capital more than the largest symbol holds", ["A" * 1853], b"NULL returned"),
        ("one more than one segment holds, of capitals and digits", [cut("1234567AB", 1853)],
         b"NULL returned"),
    ]

    def test_refused_texts_leave_the_folder_as_it_was(self):
        # With an old picture, which stays, and without one, which no run
        # may create.
        for label, args, stdout in self.CASES:
            with self.subTest(label, old_picture=True):
                self.plant_old_picture()
                self.assert_untouched(self.run_tool(args), stdout)
            with self.subTest(label, old_picture=False):
                os.remove(self.picture)
                self.assert_outcome(self.run_tool(args), FAILURE, stdout)
                self.assert_nothing_else_left(picture=False)


class Scripts(ToolTestCase):
    def test_texts_of_many_scripts_give_their_drawing(self):
        # The texts that e2e_readers has every reader read, here on every
        # build: each picture exactly the one drawn for the text's UTF-8
        # form, so that what the readers showed holds for each build.
        for label, typed in SCRIPTS:
            with self.subTest(label):
                self.assert_written(self.run_tool([typed]), typed)


class LongTexts(ToolTestCase):
    CASES = [case for case in LONG_TEXTS if not WINDOWS or typed_only(case[1])]

    def test_long_texts_are_drawn_exactly(self):
        # Each picture exactly the one drawn from libqrencode's symbol;
        # e2e_readers has the readers read them back.
        for label, text in self.CASES:
            with self.subTest(label):
                self.assert_written(self.run_tool([text]), text)


README = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))), "README.md")

# The kinds of text of the README's table of what fits, each as its first
# `count` characters.
CAPACITY_KINDS = {
    "digits": lambda count: cut("0123456789", count),
    "upper-case letters, digits and ` $%*+-./:`": lambda count: cut("HELLO WORLD $%*+-./:", count),
    "10 upper-case letters, then 20 digits, and again":
        lambda count: cut("ABCDEFGHIJ01234567890123456789", count),
    "lower-case letters": lambda count: letters(count).decode(),
    "10 lower-case letters, then 20 digits, and again":
        lambda count: cut("abcdefghij01234567890123456789", count),
    "10 digits, then lower-case letters": lambda count: "0123456789" + letters(count - 10).decode(),
    "7 digits and a lower-case letter, and again": lambda count: cut("1234567a", count),
    "`é`, then digits": lambda count: "é" + cut("0123456789", count - 1),
    "`é`, then upper-case letters": lambda count: "é" + cut("HELLO WORLD", count - 1),
    "`ü`, then lower-case letters (UTF-8: one byte more)":
        lambda count: "ü" + letters(count - 1).decode(),
    "Chinese or Japanese characters of three UTF-8 bytes": lambda count: "日" * count,
}


def readme_capacity():
    """The rows of the README's table of what fits: (kind, characters)."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## How much text fits\n", 1)[1].split("\n## ", 1)[0]
    return [(kind.strip(), int(count.replace(",", "")))
            for kind, count in re.findall(r"^\| (.+?) \| ([\d,]+) \|$", section, re.M)]


class Capacity(ToolTestCase):
    def test_the_readme_says_what_fits(self):
        # Each kind of text of the README's table: as many characters as it
        # says give the picture of the rule, one more answers NULL returned
        # and leaves the old picture. The table names every kind here.
        rows = readme_capacity()
        self.assertEqual(sorted(kind for kind, _ in rows), sorted(CAPACITY_KINDS))
        for kind, count in rows:
            with self.subTest(kind, characters=count):
                text = CAPACITY_KINDS[kind](count)
                self.assertEqual(len(text), count)
                self.assert_written(self.run_tool([text]), text)
                self.plant_old_picture()
                self.assert_untouched(self.run_tool([CAPACITY_KINDS[kind](count + 1)]),
                                      b"NULL returned")


if __name__ == "__main__":
    main()
