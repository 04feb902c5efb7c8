# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""What the Windows build's tests share: the folder and executable names
that the ANSI code page cannot hold (test_windows_paths.py in code page
1252, test_windows_code_pages.py in others), and runs interrupted by
console events (test_windows_console.py, test_windows_console_close.py)."""

import contextlib
import os
import pty
import re
import shutil
import subprocess

from harness import (CONSOLE_EVENT, EXE, HEADER, OLD_PICTURE, RUNNER, Run, ToolTestCase,
                     expected_picture, letters, windows_path)


def folder_of_length(base, length):
    """A folder below `base` whose Windows path is `length` characters long,
    made of names of at most 200."""
    folder = base
    while len(windows_path(folder)) < length:
        room = length - len(windows_path(folder)) - 1
        folder = os.path.join(folder, "d" * min(room, 200))
    assert len(windows_path(folder)) == length, folder
    return folder


class WindowsNameCases:
    """For a ToolTestCase: folders and executable names that the ANSI code
    page CODE_PAGE cannot hold, or that it would turn into other names
    (best-fit look-alikes, a full-width backslash becoming a real one), each
    with those other names present as folders: the picture goes beside the
    executable and nowhere else."""

    CODE_PAGE = "1252"
    # A folder whose name the code page cannot hold.
    OUTSIDE = ["日本", "Ελλάδα"]

    def name_cases(self):
        # label, the executable's folder (relative to a fresh folder), its
        # name, folders made beside it first (the look-alike twins)
        cases = [
            ("a folder that 1252 shows only as look-alikes", "Łódź", "qrbmp.exe",
             ["Lódz", "Lodz"]),
            ("a full-width backslash in the executable's name", "app", "qr＼code.exe",
             ["app/qr"]),
            ("full-width backslashes and dots in a folder's name", "a/b/x＼..＼..＼target",
             "qrbmp.exe", ["a/target", "target", "a/b/x"]),
            ("a name whose Shift JIS bytes hold a backslash's", "ソフト", "ソフト.exe", []),
        ]
        cases += [("a folder outside the code page: " + name, name, "qrbmp.exe", [])
                  for name in self.OUTSIDE]
        return cases

    def test_picture_lands_beside_the_executable(self):
        cases = self.name_cases() + [("a 300-character folder", 300, "qrbmp.exe", []),
                                     ("a 700-character folder", 700, "qrbmp.exe", [])]
        for i, (label, folder, name, twins) in enumerate(cases):
            with self.subTest(label, code_page=self.CODE_PAGE):
                base = os.path.join(self.root, "case-%d" % i)
                os.mkdir(base)
                for twin in twins:
                    os.makedirs(os.path.join(base, twin))
                if isinstance(folder, int):
                    self.home = folder_of_length(base, folder)
                else:
                    self.home = os.path.join(base, folder)
                os.makedirs(self.home, exist_ok=True)
                self.exe = shutil.copy2(EXE, os.path.join(self.home, name))
                self.picture = os.path.join(self.home, "qr.bmp")
                self.assert_outcome(self.run_tool(["text"]), 0, b"")
                self.assertEqual(self.read_picture(), expected_picture(b"text"))
                # The twins stay empty: no file but these two anywhere.
                everything = sorted(os.path.join(place, entry) for place, _, files in os.walk(base)
                                    for entry in files)
                self.assertEqual(everything, sorted([self.exe, self.picture]))
                self.assertEqual(os.listdir(self.cwd), [])


STATUS_CONTROL_C_EXIT = 0xC000013A
# What console_event.exe prints around what the tool prints.
REPORT = re.compile(rb"(?:held at (\d+) bytes|not seen)\r?\n(.*)exit 0x([0-9a-f]{8})\r?\n",
                    re.DOTALL)


class ConsoleEventRuns(ToolTestCase):
    """Runs of the largest symbol, which console_event.exe interrupts once
    the new file ("~qr" and three letters or digits) holds a given number of
    bytes."""

    TEXT = letters(1273)

    def deliver(self, event, size, hold=False):
        """Runs the tool under console_event.exe, which holds its thread and
        delivers `event` once the new file holds `size` bytes, with "qr.bmp"
        the old picture and, with `hold`, held open by another program
        meanwhile. Gives the new file's size when the thread was held (None
        when no new file came to hold `size` bytes), what the tool printed
        and its exit status."""
        if not CONSOLE_EVENT:
            self.fail("needs QRBMP_CONSOLE_EVENT, console_event.exe")
        pattern = windows_path(self.home) + "\\~qr*"

        def attempt():
            self.wait_for_new_files_to_go()
            self.plant_old_picture()
            # Under Wine the console sends Ctrl-C alone, to the programs of
            # a console that Wine makes for a program whose input is a
            # terminal; the other events come as Windows delivers every
            # console event, as a thread started in the process at its
            # CtrlRoutine, and need no console.
            terminal, console = pty.openpty() if event == "ctrl-c" else (None, None)
            try:
                with self.held_open(self.picture) if hold else contextlib.nullcontext():
                    run = Run(subprocess.run(
                        RUNNER + [CONSOLE_EVENT, event, pattern, str(size),
                                  windows_path(self.exe), self.TEXT],
                        cwd=self.cwd, stdin=console or subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE))
            finally:
                if console is not None:
                    os.close(console)
                    os.close(terminal)
            self.wait_for_new_files_to_go()
            return run

        run = self.run_past_wine_failures(attempt)
        self.assertEqual((run.status, run.stderr), (0, b""), run.stdout)
        report = REPORT.fullmatch(run.stdout)
        self.assertIsNotNone(report, run.stdout)
        held = None if report.group(1) is None else int(report.group(1))
        return held, report.group(2), int(report.group(3), 16)

    def assert_interrupted_before_the_move(self, event, status):
        """`event` comes at known points while the new file exists and before
        its move: "qr.bmp" is held open by another program, so that the
        tool's move fails and is tried again for a second, the new file
        marked for deletion but for each try. The event comes once the new
        file holds its headers (so while the pixels are written, or later)
        and once it holds the whole picture. The run must end by the event,
        leaving the old picture whole and no new file."""
        whole = len(expected_picture(self.TEXT))
        for point, size in [("headers written", HEADER), ("whole picture written", whole)]:
            with self.subTest(event=event, point=point):
                held, output, exit_status = self.deliver(event, size, hold=True)
                self.assertIsNotNone(held, "no new file (~qr...) came to hold %d bytes" % size)
                self.assertEqual((output, exit_status), (b"", status))
                self.assert_whole_and_alone(OLD_PICTURE)


class ConsoleEventCases:
    """For a ConsoleEventRuns with the console events EVENTS: events while
    the new file exists: it must not outlive the run, and "qr.bmp" stays the
    whole old or the whole new picture."""

    RUNS_AROUND_THE_MOVE = 8

    def test_events_before_the_move(self):
        for event in self.EVENTS:
            self.assert_interrupted_before_the_move(event, STATUS_CONTROL_C_EXIT)

    def test_events_around_the_move(self):
        # With nothing in the way the event comes once the new file holds
        # its headers, and finds it being written, being moved (the event
        # then waits for the move) or in place already; a run that is done
        # before console_event.exe sees its file is not interrupted at all.
        new_picture = expected_picture(self.TEXT)
        for event in self.EVENTS:
            for run in range(self.RUNS_AROUND_THE_MOVE):
                with self.subTest(event=event, run=run):
                    held, output, status = self.deliver(event, HEADER)
                    self.assertEqual(output, b"")
                    if held is None or status == 0:
                        self.assertEqual(status, 0)
                        self.assert_whole_and_alone(new_picture)
                    else:
                        self.assertEqual(status, STATUS_CONTROL_C_EXIT)
                        self.assert_whole_and_alone(OLD_PICTURE, new_picture)
