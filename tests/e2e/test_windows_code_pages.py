#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine in another ANSI code page than 1252, in a
Wine prefix of its own: texts of many scripts give the pictures that Linux
gives, and the picture lands beside the executable whatever its name.
QRBMP_CODE_PAGE names the code page, one of CODE_PAGES (default 932);
ctest runs each. Environment: see harness.py."""

import os
import shutil
import subprocess
import tempfile
import unittest

from golden import SCRIPTS
from harness import RAW_COMMAND, RUNNER, ToolTestCase, main, windows_path
from windows_runs import WindowsNameCases

CODE_PAGES = {
    # code page: the locale that Wine takes it from, a text and its bytes in
    # that code page (how the prefix is checked), folder names it cannot hold
    "1251": ("ru_RU.UTF-8", "Жизнь", "c6e8e7edfc", ["Ελλάδα", "日本"]),
    "932": ("ja_JP.UTF-8", "日本", "93fa967b", ["한국"]),
}
CODE_PAGE = os.environ.get("QRBMP_CODE_PAGE", "932")
LOCALE, PROBE, NARROW, OUTSIDE = CODE_PAGES[CODE_PAGE]


def wineserver():
    wine = [part for part in RUNNER if os.path.basename(part).startswith("wine")][-1]
    return [os.path.join(os.path.dirname(wine), "wineserver")]


class CodePage(WindowsNameCases, ToolTestCase):
    CODE_PAGE = CODE_PAGE
    OUTSIDE = OUTSIDE

    @classmethod
    def setUpClass(cls):
        if not RAW_COMMAND:
            raise AssertionError("needs QRBMP_RAW_COMMAND, raw_command.exe")
        cls.place = tempfile.mkdtemp(prefix="qrbmp-code-page-")
        cls.env = None
        try:
            cls.env = cls.make_prefix(cls.place)
            # The prefix must really be in that code page, or the cases would
            # test another: raw_command.exe prints its argument's bytes as
            # the runtime's narrow vector hands them over, last.
            probe = subprocess.run(
                RUNNER + [RAW_COMMAND, "--start", windows_path(RAW_COMMAND), PROBE],
                env=cls.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if probe.stdout.split()[-1:] != [NARROW.encode()]:
                raise AssertionError("the Wine prefix with LC_ALL=%s does not hand over %s in "
                                     "code page %s: %r" % (LOCALE, PROBE, CODE_PAGE, probe.stdout))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def make_prefix(cls, place):
        locales = os.path.join(place, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", LOCALE.split(".")[0], "-f", "UTF-8",
                               os.path.join(locales, LOCALE)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not os.path.isdir(os.path.join(locales, LOCALE)):
            raise unittest.SkipTest("localedef cannot make %s here: %s"
                                    % (LOCALE, made.stdout.decode(errors="replace").strip()))
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
        env.update(LOCPATH=locales, LC_ALL=LOCALE, LANG=LOCALE,
                   WINEPREFIX=os.path.join(place, "prefix"))
        os.mkdir(env["WINEPREFIX"])
        subprocess.run(RUNNER + ["wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return env

    @classmethod
    def tearDownClass(cls):
        if cls.env is not None:
            subprocess.run(wineserver() + ["-k"], env=cls.env)
            subprocess.run(wineserver() + ["-w"], env=cls.env)
        shutil.rmtree(cls.place)

    def run_tool(self, args, **options):
        return super().run_tool(args, env=self.env, **options)

    def test_texts_give_the_pictures_that_linux_gives(self):
        for label, typed in SCRIPTS:
            with self.subTest(label, code_page=CODE_PAGE):
                self.plant_old_picture()
                self.assert_written(self.run_tool([typed]), typed)


if __name__ == "__main__":
    main(build="windows")
