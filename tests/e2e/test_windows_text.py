#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine: command lines handed over as they stand.
(Texts of many scripts: test_texts.py, which runs on both builds, and
test_windows_code_pages.py in other code pages.) Environment: see
harness.py."""

import subprocess

from harness import RAW_COMMAND, RUNNER, Run, ToolTestCase, main, windows_path


def typed_text(units):
    """The text that the UTF-16 code units `units` (hexadecimal, four digits
    each) stand for, a surrogate that is not half of a pair read as U+FFFD:
    what the tool puts into the symbol, in UTF-8."""
    codes = [int(units[i:i + 4], 16) for i in range(0, len(units), 4)]
    text, i = "", 0
    while i < len(codes):
        unit = codes[i]
        follows = codes[i + 1] if i + 1 < len(codes) else 0
        if 0xD800 <= unit < 0xDC00 and 0xDC00 <= follows < 0xE000:
            text += chr(0x10000 + ((unit - 0xD800) << 10) + (follows - 0xDC00))
            i += 2
            continue
        text += "\ufffd" if 0xD800 <= unit < 0xE000 else chr(unit)
        i += 1
    return text.encode()


class WindowsCommandLine(ToolTestCase):
    """Command lines handed over as they stand, with no re-quoting: the text
    is the first argument as the C runtime splits the command line (UTF-16),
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
        # A full-width quote that the ANSI code page would turn into a real
        # one, which would end the argument there.
        ("a full-width quote stays a character", 'say ＂hi＂ "two words"'),
        ("a lone surrogate, not valid UTF-16", "a%uD800b"),
        ("a surrogate pair", "%uD83D%uDE00"),
    ]

    def start_raw(self, exe, tail):
        if not RAW_COMMAND:
            self.fail("needs QRBMP_RAW_COMMAND, raw_command.exe")
        return Run(subprocess.run(RUNNER + [RAW_COMMAND, "--start", windows_path(exe), tail],
                                  cwd=self.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE))

    def test_first_argument_as_the_runtime_splits_it(self):
        for label, tail in self.TAILS:
            with self.subTest(label):
                probe = self.start_raw(RAW_COMMAND, tail)
                self.assertEqual((probe.status, probe.stderr), (0, b""))
                printed = probe.stdout.decode().strip()
                self.plant_old_picture()
                run = self.start_raw(self.exe, tail)
                if printed == "no argument":
                    self.assert_untouched(run, b"")
                    continue
                text = typed_text(printed.split(" ")[0])
                if text == b"":
                    self.assert_untouched(run, b"NULL returned")
                else:
                    self.assert_written(run, text)


if __name__ == "__main__":
    main(build="windows")
