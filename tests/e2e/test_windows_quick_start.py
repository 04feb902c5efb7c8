#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine: the quick start of the zip's README.txt (as
scripts/lib/archive-readme.py cuts it from README.md), its command lines typed
into Command Prompt as a user types them, for a user whose profile folder
has a space in its name, after the two common ways of unzipping: Explorer's
"Extract All" into the folder it proposes, and a folder of one's own.
Environment: see harness.py."""

import os
import re
import shutil
import subprocess
import sys

from harness import EXE, RUNNER, Run, ToolTestCase, expected_picture, main, windows_path

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# Where Explorer's "Extract All" proposes to unzip qrbmp-windows-x64.zip
# (the zip holds its files at the top), and a folder of a user's own.
LAYOUTS = [("Extract All's folder", ["Downloads", "qrbmp-windows-x64"]),
           ("a folder of one's own", ["My tools", "QR codes"])]


def readme_txt():
    return subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "lib", "archive-readme.py"),
                           "windows", os.path.join(ROOT, "README.md")],
                          check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")


def command_blocks(text):
    """The blocks of lines of TEXT (a plain-text README) that run qrbmp.exe:
    runs of lines indented as code, four spaces or more."""
    blocks = re.findall(r"(?:^ {4,}\S.*\n)+", text, re.M)
    return [[line.strip() for line in block.splitlines()] for block in blocks
            if "qrbmp.exe" in block]


class WindowsQuickStart(ToolTestCase):
    """What README.txt tells a Windows user to type works as typed."""

    def type_into_command_prompt(self, profile, cwd, lines):
        """Runs Command Prompt in CWD for the user whose profile is PROFILE,
        types LINES and then asks for the status; returns the run."""
        # Its input is a file, which Wine's cmd reads line by line as it
        # reads a console (from a pipe it takes the first line alone). Wine
        # sets USERPROFILE to its own profile folder, so the first line sets
        # it as Windows would for that user.
        typed = os.path.join(self.root, "typed.txt")
        with open(typed, "w", newline="\r\n", encoding="utf-8") as f:
            f.write('set "USERPROFILE=%s"\n%s\necho status %%ERRORLEVEL%%\n'
                    % (windows_path(profile), "\n".join(lines)))

        def attempt():
            with open(typed, "rb") as stdin:
                return Run(subprocess.run(RUNNER + ["cmd"], cwd=cwd, stdin=stdin,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE))

        return self.run_past_wine_failures(attempt)

    def test_command_lines_of_the_readme_after_each_way_of_unzipping(self):
        blocks = command_blocks(readme_txt())
        in_folder = [block for block in blocks if "%USERPROFILE%" not in " ".join(block)]
        by_path = [block for block in blocks if "%USERPROFILE%" in " ".join(block)]
        self.assertEqual((len(in_folder), len(by_path)), (1, 1),
                         "README.txt should show one block typed in the folder of qrbmp.exe "
                         "and one that names its path: %s" % blocks)
        profile = os.path.join(self.root, "Users", "John Smith")
        cases = [(label, parts, "in the folder", in_folder[0]) for label, parts in LAYOUTS]
        # The path the README names is that of Extract All's folder.
        cases.append((LAYOUTS[0][0], LAYOUTS[0][1], "from another folder", by_path[0]))
        for label, parts, where, lines in cases:
            with self.subTest(layout=label, typed=where):
                folder = os.path.join(profile, *parts)
                shutil.rmtree(profile, ignore_errors=True)
                os.makedirs(folder)
                shutil.copy2(EXE, os.path.join(folder, "qrbmp.exe"))
                cwd = folder if where == "in the folder" else self.cwd
                run = self.type_into_command_prompt(profile, cwd, lines)
                statuses = re.findall(rb"status (-?\d+)", run.stdout)
                self.assertEqual((set(statuses), run.stderr), ({b"0"}, b""),
                                 "%s\n%r" % (lines, run.stdout))
                text = re.findall(r'"([^"]*)"', [line for line in lines
                                                 if "qrbmp.exe" in line][0])[-1]
                with open(os.path.join(folder, "qr.bmp"), "rb") as f:
                    self.assertEqual(f.read(), expected_picture(text.encode()))
                self.assertEqual(sorted(os.listdir(folder)), ["qr.bmp", "qrbmp.exe"])
                self.assertEqual(os.listdir(self.cwd), [])


if __name__ == "__main__":
    main(build="windows")
