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

from golden import GOLDEN, SCRIPTS, typed_only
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


def cut(part, size):
    """`part` repeated and cut to `size` characters."""
    return (part * (size // len(part) + 1))[:size]


# Long texts: the longest of digits and of the alphanumeric characters, which
# libqrencode's split fits version 40, and texts that it does not, since it
# gives each run of digits a numeric segment whose header costs more there
# than the run saves: those go in as one segment, alphanumeric (up to 1,852
# characters) or 8-bit (up to 1,273 bytes). Bytes that are no UTF-8 reach
# only the Linux build.
LONG_TEXTS = [
    ("3057 digits", cut("0123456789", 3057)),
    ("1852 capitals and symbols", cut("HELLO WORLD $%*+-./:", 1852)),
    ("902 bytes of four digits, a capital and a letter", cut("1111Aa", 902)),
    ("1085 bytes of six digits and a letter", cut("123456a", 1085)),
    ("1273 bytes of seven digits and a letter", cut("1234567a", 1273)),
    ("1273 bytes of three letters and seven digits", cut("abc1234567", 1273)),
    ("1273 bytes of capitals, letters and digits", cut("HELLO1234567x", 1273)),
    ("1085 bytes of six digits and a byte that is no UTF-8", cut(b"123456\xff", 1085)),
    ("1741 capitals and digits, fourteen digits to a capital", cut("11111111111111A", 1741)),
    ("1852 capitals and digits, seven digits to two capitals", cut("1234567AB", 1852)),
]


class Refusals(ToolTestCase):
    CASES = [
        ("no argument", [], b""),
        ("empty text", [""], b"NULL returned"),
        ("one letter more than the largest symbol holds", [letters(1274)], b"NULL returned"),
        ("one UTF-8 byte more than the largest symbol holds", ["ü" + "a" * 1271],
         b"NULL returned"),
        ("425 characters of three UTF-8 bytes", ["日" * 425], b"NULL returned"),
        ("one byte more than one segment holds, of digits and letters", [cut("1234567a", 1274)],
         b"NULL returned"),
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


if __name__ == "__main__":
    main()
