#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The texts: each drawn exactly and read back, the refused ones leaving the
folder as it was, and the texts of many scripts shown as typed by four QR
Code readers. Environment: see harness.py and readers.py."""

import os
import shutil

import readers
from harness import (FAILURE, WINDOWS, ToolTestCase, letters, main, marked, symbol_width,
                     zbar_read)


class Texts(ToolTestCase):
    CASES = [
        # label, arguments, text expected in the symbol (bytes: as they stand;
        # str: its UTF-8 form), modules per side (None: any)
        ("short text", ["Hello, world"], "Hello, world", None),
        ("lower-case letters kept as they are", ["abcdefg"], "abcdefg", 21),
        ("eight letters take the next version", ["abcdefgh"], "abcdefgh", 25),
        ("longest text the largest symbol holds", [letters(1273)], letters(1273), 177),
        ("arguments after the first are ignored", ["first", "second", "third"], "first", None),
        ("a text that looks like an option", ["--help"], "--help", None),
        # On Windows the runtime splits the command line itself: no quote,
        # backslash or wildcard may be taken for syntax.
        ("quotes, backslashes and wildcards as typed", ['say "hi" *.* C:\\dir\\'],
         'say "hi" *.* C:\\dir\\', None),
        ("UTF-8 text, marked as such", ["grüße, 日本"], "grüße, 日本", None),
        ("the longest UTF-8 text: 1272 bytes", ["ü" + "a" * 1270], "ü" + "a" * 1270, 177),
        ("424 characters of three UTF-8 bytes", ["日" * 424], "日" * 424, 177),
    ]
    # Bytes that are no UTF-8 reach only the Linux build, which takes them as
    # they stand; the Windows build takes typed text.
    LINUX_CASES = [
        ("bytes that are no UTF-8 go in unmarked", [bytes(range(1, 256))], bytes(range(1, 256)),
         None),
        ("the longest of them: 1273 bytes", [b"\xff" * 1273], b"\xff" * 1273, 177),
    ]

    def test_texts_are_drawn_exactly_and_read_back(self):
        for label, args, text, width in self.CASES + ([] if WINDOWS else self.LINUX_CASES):
            with self.subTest(label):
                self.plant_old_picture()
                self.assert_written(self.run_tool(args), text)
                picture = self.read_picture()
                if width is not None:
                    self.assertEqual(symbol_width(picture), width)
                raw = text.encode() if isinstance(text, str) else text
                self.assertEqual(marked(raw), isinstance(text, str) and not text.isascii())
                self.assertEqual(zbar_read(self.picture), raw)


class Refusals(ToolTestCase):
    CASES = [
        ("no argument", [], b""),
        ("empty text", [""], b"NULL returned"),
        ("one letter more than the largest symbol holds", [letters(1274)], b"NULL returned"),
        ("one UTF-8 byte more than the largest symbol holds", ["ü" + "a" * 1271],
         b"NULL returned"),
        ("425 characters of three UTF-8 bytes", ["日" * 425], b"NULL returned"),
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


# Texts of many scripts, as people type them. Without a mark in the symbol
# readers guess what its bytes mean, and guess many of these wrong.
SCRIPTS = [
    ("ASCII", "Hello, world"),
    ("Latin-1 letters", "Crème brûlée"),
    ("the euro sign", "5 €"),
    ("typographic quotes", "“Hi”"),
    ("Cyrillic", "Привет"),
    ("Polish", "Zażółć gęślą jaźń"),
    ("Greek", "Ελλάδα"),
    ("Turkish", "İstanbul ığdır"),
    ("Japanese", "東京"),
    ("half-width katakana", "ｱｲｳ"),
    ("an emoji", "smile 😀"),
    ("scripts mixed", "grüße, 日本"),
]


# scripts/test.sh installs every reader and sets this, so that a reader that
# cannot run there fails the test instead of skipping it.
REQUIRE_READERS = os.environ.get("QRBMP_REQUIRE_READERS") == "1"


class Readers(ToolTestCase):
    def test_every_reader_shows_the_text_as_typed(self):
        # Each picture is the exact one (checked as it is made), kept in a
        # folder of its own so that each reader takes them all in one batch.
        kept = os.path.join(self.root, "pictures")
        os.mkdir(kept)
        pictures = []
        for i, (label, typed) in enumerate(SCRIPTS):
            with self.subTest(label):
                self.assert_written(self.run_tool([typed]), typed)
                pictures.append(shutil.copy(self.picture, os.path.join(kept, "%d.bmp" % i)))
        for name in readers.READERS:
            with self.subTest(reader=name):
                # The ASCII picture first: a reader that cannot read even
                # that cannot run here.
                why = readers.refusal(name, pictures[0], SCRIPTS[0][1])
                if why and REQUIRE_READERS:
                    self.fail(why + " (QRBMP_REQUIRE_READERS is set)")
                if why:
                    self.skipTest(why)
                shown = readers.read(name, pictures)
                for (label, typed), text in zip(SCRIPTS, shown):
                    with self.subTest(label, reader=name):
                        self.assertEqual(text, typed)


if __name__ == "__main__":
    main()
