#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The texts: each drawn exactly and read back, and the refused ones
leaving the folder as it was. Environment: see harness.py."""

import os

from harness import FAILURE, ToolTestCase, letters, main, symbol_width, zbar_read


class Texts(ToolTestCase):
    CASES = [
        # label, arguments, text expected in the symbol, modules per side (None: any)
        ("short text", [b"Hello, world"], b"Hello, world", None),
        ("lower-case letters kept as they are", [b"abcdefg"], b"abcdefg", 21),
        ("eight letters take the next version", [b"abcdefgh"], b"abcdefgh", 25),
        ("longest text the largest symbol holds", [letters(1273)], letters(1273), 177),
        ("arguments after the first are ignored", [b"first", b"second", b"third"], b"first",
         None),
        ("a text that looks like an option", [b"--help"], b"--help", None),
        # On Windows the runtime splits the command line itself: no quote,
        # backslash or wildcard may be taken for syntax.
        ("quotes, backslashes and wildcards as typed", [b'say "hi" *.* C:\\dir\\'],
         b'say "hi" *.* C:\\dir\\', None),
        ("UTF-8 text travels as its bytes", ["grüße, 日本".encode()], "grüße, 日本".encode(),
         None),
        ("arbitrary bytes", [bytes(range(1, 256))], bytes(range(1, 256)), None),
    ]

    def test_texts_are_drawn_exactly_and_read_back(self):
        for label, args, text, width in self.CASES:
            with self.subTest(label):
                self.plant_old_picture()
                self.assert_written(self.run_tool(args), text)
                picture = self.read_picture()
                if width is not None:
                    self.assertEqual(symbol_width(picture), width)
                self.assertEqual(zbar_read(self.picture), text)


class Refusals(ToolTestCase):
    CASES = [
        ("no argument", [], b""),
        ("empty text", [b""], b"NULL returned"),
        ("one letter more than the largest symbol holds", [letters(1274)], b"NULL returned"),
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


if __name__ == "__main__":
    main()
