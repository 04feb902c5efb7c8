#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine: runs ended by closing the console while the
new file exists, as test_windows_console.py ends them by Ctrl-C and
Ctrl-Break. Environment: see harness.py."""

from harness import main
from windows_runs import ConsoleEventCases, ConsoleEventRuns


class WindowsConsoleClosed(ConsoleEventCases, ConsoleEventRuns):
    EVENTS = ("close",)


if __name__ == "__main__":
    main(build="windows")
