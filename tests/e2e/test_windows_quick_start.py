#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine: the quick start of the zip's README.txt
(docs/README-windows.txt), its command line typed into Command Prompt for a
user whose profile folder has a space in its name. Environment: see
harness.py."""

import os
import re
import shutil
import subprocess

from harness import EXE, RUNNER, Run, ToolTestCase, expected_picture, main, windows_path

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                      "README-windows.txt")
# The line that runs the program from the folder the user unzipped it into.
COMMAND_LINE = re.compile(r'\s+("?%USERPROFILE%\\qrbmp\\qrbmp\.exe"?\s.*)')


class WindowsQuickStart(ToolTestCase):
    """What README.txt tells a Windows user to type works as typed."""

    def command_line(self):
        with open(README, encoding="utf-8") as f:
            lines = [m.group(1).rstrip() for m in map(COMMAND_LINE.fullmatch, f.read().splitlines()) if m]
        self.assertEqual(len(lines), 1, "README.txt should show one command line that runs "
                         "%%USERPROFILE%%\\qrbmp\\qrbmp.exe: %s" % lines)
        return lines[0]

    def test_command_line_of_the_readme(self):
        line = self.command_line()
        text = re.findall(r'"([^"]*)"', line)[-1]
        profile = os.path.join(self.root, "Users", "John Smith")
        folder = os.path.join(profile, "qrbmp")
        os.makedirs(folder)
        shutil.copy2(EXE, os.path.join(folder, "qrbmp.exe"))
        # Typed into Command Prompt: its input is a file, which Wine's cmd
        # reads line by line as it reads a console (from a pipe it takes
        # the first line alone). Wine sets USERPROFILE to its own profile
        # folder, so the first line sets it as Windows would for that user.
        typed = os.path.join(self.root, "typed.txt")
        with open(typed, "w", newline="\r\n") as f:
            f.write('set "USERPROFILE=%s"\n%s\necho status %%ERRORLEVEL%%\n'
                    % (windows_path(profile), line))

        def attempt():
            for name in os.listdir(folder):
                if name != "qrbmp.exe":
                    os.remove(os.path.join(folder, name))
            with open(typed, "rb") as stdin:
                return Run(subprocess.run(RUNNER + ["cmd"], cwd=self.cwd, stdin=stdin,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE))

        run = self.run_past_wine_failures(attempt)
        status = re.findall(rb"status (-?\d+)", run.stdout)
        self.assertEqual((status, run.stderr), ([b"0"], b""), "%s\n%r" % (line, run.stdout))
        with open(os.path.join(folder, "qr.bmp"), "rb") as f:
            self.assertEqual(f.read(), expected_picture(text.encode()))
        self.assertEqual(sorted(os.listdir(folder)), ["qr.bmp", "qrbmp.exe"])
        self.assertEqual(os.listdir(self.cwd), [])


if __name__ == "__main__":
    main(build="windows")
