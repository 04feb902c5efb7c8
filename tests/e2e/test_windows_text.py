#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine: the text as typed, in code page 1252, and
command lines handed over as they stand. test_windows_code_page_932.py
types text in code page 932. Environment: see harness.py."""

import subprocess
import unittest

from harness import RAW_COMMAND, RUNNER, Run, ToolTestCase, main, windows_path, zbar_read


class WindowsText(ToolTestCase):
    """The text as typed, under code page 1252: its ANSI bytes where 1252
    holds every character exactly, otherwise all of it in UTF-8."""

    CASES = [
        # label, typed text, bytes in the symbol (None: refused as too long)
        ("ASCII", "Hello, world", b"Hello, world"),
        ("1252 holds every character", "grüße € ½ — “x”",
         bytes.fromhex("67 72 FC DF 65 20 80 20 BD 20 97 20 93 78 94")),
        ("Japanese", "日本語", "日本語".encode()),
        ("Cyrillic", "Жизнь", "Жизнь".encode()),
        ("a character beyond the Basic Multilingual Plane", "smile 😀", "smile 😀".encode()),
        ("a character that 1252 shows only as a look-alike", "Łódź", "Łódź".encode()),
        ("full-width letters", "ＡＢＣ", "ＡＢＣ".encode()),
        ("never a mix: all of it in UTF-8", "grüße, 日本", "grüße, 日本".encode()),
        ("424 characters of 3 UTF-8 bytes fit", "日" * 424, ("日" * 424).encode()),
        ("425 do not", "日" * 425, None),
    ]

    def test_typed_text_is_held_exactly(self):
        for label, typed, text in self.CASES:
            with self.subTest(label):
                self.plant_old_picture()
                run = self.run_tool([typed])
                if text is None:
                    self.assert_untouched(run, b"NULL returned")
                    continue
                self.assert_written(run, text)
                self.assertEqual(zbar_read(self.picture), text)


@unittest.skipUnless(RAW_COMMAND, "needs QRBMP_RAW_COMMAND, raw_command.exe")
class WindowsCommandLine(ToolTestCase):
    """Command lines handed over as they stand, with no re-quoting: the text
    is the first argument as the C runtime splits the narrow command line,
    which raw_command.exe prints for each line."""

    TAILS = [
        ("a plain word", "plain"),
        ("the first of several words", "say hi there"),
        ("a quoted argument", '"two words" more'),
        ("quotes in the middle of a word", 'a"b c"d e'),
        ("doubled quotes inside quotes", '"say ""hi"" there" more'),
        ("four quotes", '""""'),
        ("an escaped quote", r'a\"b c'),
        ("backslashes before an escaped quote", r'a\\\"b c'),
        ("an even run of backslashes before a quote", r'a\\\\"b c" d'),
        ("backslashes not before a quote", r'C:\dir\ next'),
        ("a trailing backslash inside quotes", r'"C:\dir\\" next'),
        ("an unterminated quote", '"open to the end'),
        ("tabs and spaces around it", "\t  tabbed\t  next"),
        ("wildcards", "*.* ?"),
        ("an empty argument", '"" next'),
        ("no argument, only spaces", "   "),
        ("a lone surrogate, not valid UTF-16", "a%uD800b"),
    ]

    def start_raw(self, exe, tail):
        return Run(subprocess.run(RUNNER + [RAW_COMMAND, "--start", windows_path(exe), tail],
                                  cwd=self.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE))

    def test_first_argument_as_the_runtime_splits_it(self):
        for label, tail in self.TAILS:
            with self.subTest(label):
                probe = self.start_raw(RAW_COMMAND, tail)
                self.assertEqual((probe.status, probe.stderr), (0, b""))
                printed = probe.stdout.strip()
                self.plant_old_picture()
                run = self.start_raw(self.exe, tail)
                if printed == b"no argument":
                    self.assert_untouched(run, b"")
                elif printed == b"":
                    self.assert_untouched(run, b"NULL returned")
                else:
                    self.assert_written(run, bytes.fromhex(printed.decode()))


if __name__ == "__main__":
    main(build="windows")
