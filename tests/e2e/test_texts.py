#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The texts: each gives the golden picture (golden.py) and the harness's
drawing agrees with them, the refused ones leave the folder as it was, and
the texts of many scripts are shown as typed by QR Code readers reading the
file as written and framed. Environment: see harness.py and readers.py."""

import hashlib
import os
import re
import shutil

import readers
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
# characters) or 8-bit (up to 1,273 bytes), and past that, as UTF-8 text past
# 1,272 bytes, as the split of fewest bits. Bytes that are no UTF-8 reach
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
    ("é then 1300 digits: the split of fewest bits, marked", "é" + cut("0123456789", 1300)),
    ("é then 1844 capitals: the split of fewest bits, marked", "é" + cut("HELLO WORLD", 1844)),
    ("é then 1307 of digit runs and letters, in version 26",
     "é" + cut("1" * 300 + "a11111111a", 1308)),
    ("é then 1308 of digit runs and letters, in version 27",
     "é" + cut("1" * 300 + "a11111111a", 1309)),
    ("1275 bytes of seven digits and a letter: the split of fewest bits", cut("1234567a", 1275)),
    ("1274 bytes of seven digits and a Latin-1 é: the split of fewest bits, unmarked",
     cut(b"1234567\xe9", 1274)),
]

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


# scripts/test.sh installs every reader and sets this, so that a reader that
# cannot run there fails the test instead of skipping it.
REQUIRE_READERS = os.environ.get("QRBMP_REQUIRE_READERS") == "1"


class LongTexts(ToolTestCase):
    CASES = [case for case in LONG_TEXTS if not WINDOWS or typed_only(case[1])]

    def test_long_texts_are_drawn_and_read_back_as_typed(self):
        # Each picture exactly the one drawn from libqrencode's symbol, and
        # read back by zbar, ZXing, zxing-wasm and jsQR: as typed, or for
        # bytes that are no UTF-8 as zbar's raw bytes.
        kept = os.path.join(self.root, "pictures")
        os.mkdir(kept)
        pictures = []
        for i, (label, text) in enumerate(self.CASES):
            with self.subTest(label):
                self.assert_written(self.run_tool([text]), text)
                pictures.append(shutil.copy(self.picture, os.path.join(kept, "%d.bmp" % i)))
        self.assertEqual(len(pictures), len(self.CASES), "not every text gave its picture")
        for name in readers.READERS:
            with self.subTest(reader=name):
                why = readers.refusal(name, pictures[0])
                if why and REQUIRE_READERS:
                    self.fail(why + " (QRBMP_REQUIRE_READERS is set)")
                if why:
                    self.skipTest(why)
                shown = readers.read(name, pictures)
                for (label, text), picture, seen in zip(self.CASES, pictures, shown):
                    with self.subTest(label, reader=name):
                        if isinstance(text, bytes) and name == "zbar":
                            self.assertEqual(readers.zbar_raw(picture), text)
                        elif not isinstance(text, bytes):
                            self.assertEqual(seen, text)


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


class Readers(ToolTestCase):
    def test_every_reader_shows_the_text_as_typed(self):
        # Each picture as the tool wrote it, judged by the readers alone
        # (the golden pictures hold the exact bytes), kept with a copy
        # framed by a white border, all in one folder so that each reader
        # takes them in one batch.
        kept = os.path.join(self.root, "pictures")
        os.mkdir(kept)
        pictures, framed = [], []
        for i, (label, typed) in enumerate(SCRIPTS):
            with self.subTest(label):
                self.assert_outcome(self.run_tool([typed]), 0, b"")
                pictures.append(shutil.copy(self.picture, os.path.join(kept, "%d.bmp" % i)))
                framed.append(os.path.join(kept, "%d-framed.bmp" % i))
                readers.framed(self.picture, framed[-1])
        self.assertEqual(len(pictures), len(SCRIPTS), "not every text gave its picture")
        # zxing-cpp 1.4 reads a mirrored picture only when its mask pattern
        # is even; the others read every one.
        masks = [readers.mask_pattern(picture) for picture in pictures]
        for name in readers.ALL_READERS:
            with self.subTest(reader=name):
                why = readers.refusal(name, pictures[0])
                if why and REQUIRE_READERS:
                    self.fail(why + " (QRBMP_REQUIRE_READERS is set)")
                if why:
                    self.skipTest(why)
                shown, mirrored = readers.read_mirrored(name, pictures + framed)
                for i, (label, typed) in enumerate(SCRIPTS * 2):
                    expected = typed
                    if name == readers.ZXING_CPP and masks[i % len(SCRIPTS)] % 2:
                        expected = None
                    with self.subTest(label, reader=name, border=i >= len(SCRIPTS)):
                        self.assertEqual(shown[i], expected)
                        if mirrored is not None:
                            self.assertTrue(mirrored[i], "not read as a mirror image")


if __name__ == "__main__":
    main()
