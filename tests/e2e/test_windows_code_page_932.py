#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine in code page 932 (Shift JIS): the text as
typed, and names whose characters end in the byte of a backslash.
Environment: see harness.py."""

import os
import shutil
import subprocess
import tempfile
import unittest

import test_windows_text
from harness import EXE, RAW_COMMAND, RUNNER, main, windows_path


@unittest.skipUnless(RAW_COMMAND, "needs QRBMP_RAW_COMMAND, raw_command.exe")
class WindowsCodePage932(test_windows_text.WindowsText):
    """Under code page 932 (Shift JIS), in a Wine prefix of its own with a
    Japanese locale made here: the text as typed (WindowsText's test over
    these cases, from test_windows_text.py), and names whose characters end
    in the byte of a backslash."""

    CASES = [
        # label, typed text, bytes in the symbol
        ("Shift JIS holds every character", "日本", bytes.fromhex("93 FA 96 7B")),
        ("932 holds Cyrillic too", "Жизнь", bytes.fromhex("84 47 84 79 84 78 84 7E 84 8E")),
        ("Korean, which 932 cannot hold", "한국어", "한국어".encode()),
        ("a look-alike in 932", "grüße", "grüße".encode()),
    ]

    @classmethod
    def setUpClass(cls):
        cls.place = tempfile.mkdtemp(prefix="qrbmp-cp932-")
        cls.env = None
        try:
            cls.env = cls.japanese_wine(cls.place)
            # The prefix must really be in 932, or the cases above would
            # test another code page: raw_command.exe prints the bytes of
            # its argument as the runtime hands them over.
            probe = subprocess.run(
                RUNNER + [RAW_COMMAND, "--start", windows_path(RAW_COMMAND), "日本"],
                env=cls.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if probe.stdout.strip() != b"93fa967b":
                raise AssertionError("the Wine prefix with LC_ALL=ja_JP.UTF-8 does not hand "
                                     "over 日本 in code page 932: %r" % probe.stdout)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def japanese_wine(cls, place):
        locales = os.path.join(place, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                               os.path.join(locales, "ja_JP.UTF-8")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not os.path.isdir(os.path.join(locales, "ja_JP.UTF-8")):
            raise unittest.SkipTest("localedef cannot make ja_JP.UTF-8 here: %s"
                                    % made.stdout.decode(errors="replace").strip())
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
        env.update(LOCPATH=locales, LC_ALL="ja_JP.UTF-8", LANG="ja_JP.UTF-8",
                   WINEPREFIX=os.path.join(place, "prefix"))
        os.mkdir(env["WINEPREFIX"])
        subprocess.run(RUNNER + ["wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return env

    @classmethod
    def tearDownClass(cls):
        if cls.env is not None:
            wine = [part for part in RUNNER if os.path.basename(part).startswith("wine")][-1]
            wineserver = os.path.join(os.path.dirname(wine), "wineserver")
            subprocess.run([wineserver, "-k"], env=cls.env)
            subprocess.run([wineserver, "-w"], env=cls.env)
        shutil.rmtree(cls.place)

    def run_tool(self, args, **options):
        return super().run_tool(args, env=self.env, **options)

    def test_names_whose_characters_end_in_a_backslash_byte(self):
        # "ソ" is 83 5C in 932: its second byte is a backslash's. The picture
        # goes beside "ソフト.exe", in a folder of that name too, and not to a
        # file named after the first byte of "ソ".
        os.remove(self.exe)
        for folder in ("app", "ソフト"):
            with self.subTest(folder=folder):
                self.home = os.path.join(self.root, folder)
                os.makedirs(self.home, exist_ok=True)
                self.exe = shutil.copy2(EXE, os.path.join(self.home, "ソフト.exe"))
                self.picture = os.path.join(self.home, "qr.bmp")
                self.assert_written(self.run_tool(["テキスト"]),
                                    bytes.fromhex("83 65 83 4C 83 58 83 67"))


if __name__ == "__main__":
    main(build="windows")
