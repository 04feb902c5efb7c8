#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine: runs ended by Ctrl-C and Ctrl-Break while
the new file exists. Environment: see harness.py."""

from harness import main
from windows_runs import ConsoleEventCases, ConsoleEventRuns


class WindowsConsoleEvents(ConsoleEventCases, ConsoleEventRuns):
    EVENTS = ("ctrl-c", "ctrl-break")  # closing the console: test_windows_console_close.py


if __name__ == "__main__":
    main(build="windows")
