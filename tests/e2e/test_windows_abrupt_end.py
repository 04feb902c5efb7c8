#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Windows build under Wine: runs ended abruptly (TerminateProcess, a
crash) in the middle of writing the new file. Environment: see
harness.py."""

import ctypes
import os
import re
import signal
import struct

from harness import (HEADER, OLD_PICTURE, ToolTestCase, expected_picture, letters, limit_file_size,
                     main)

IN_CREATE = 0x100
IN_NONBLOCK = os.O_NONBLOCK
NEW_FILE_NAME = re.compile(r"~qr[0-9a-z]{3}")


class CreatedNames:
    """The names of the files made in a folder while it is watched
    (inotify), each once, in order; `names` after the watch ends."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.folder = folder
        self.names = []

    def __enter__(self):
        self.fd = self.libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, self.folder.encode(),
                                                      IN_CREATE) < 0:
            raise OSError(ctypes.get_errno(), "cannot watch " + self.folder)
        return self

    def __exit__(self, *_):
        events = b""
        try:
            while True:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    break
                events += chunk
        except BlockingIOError:
            pass
        os.close(self.fd)
        at = 0
        while at < len(events):
            _, _, _, length = struct.unpack_from("iIII", events, at)
            name = events[at + 16:at + 16 + length].rstrip(b"\0").decode()
            if name not in self.names:
                self.names.append(name)
            at += 16 + length


class WindowsAbruptEnd(ToolTestCase):
    """Runs of the largest symbol ended in the middle of writing the new
    file: it must not outlive the run, and "qr.bmp" stays the whole old
    picture."""

    TEXT = letters(1273)

    def test_killed_at_a_known_byte_of_the_write(self):
        # A process ended without warning (TerminateProcess, a crash; under
        # Wine its Linux process killed) runs no code of its own: the new
        # file must go by itself. A file-size limit ends the run at a known
        # byte: the write that would go past it raises SIGXFSZ in Wine's
        # process, whose default action, which a Windows program cannot
        # change, kills it there, the new file holding exactly that many
        # bytes.
        whole = len(expected_picture(self.TEXT))
        for written in [HEADER, HEADER + (whole - HEADER) // 2, whole - 1]:
            with self.subTest(written=written):
                watch = CreatedNames(self.home)

                def attempt():
                    self.wait_for_new_files_to_go()
                    self.plant_old_picture()
                    with watch:
                        run = self.run_tool([self.TEXT], preexec_fn=limit_file_size(written))
                    self.wait_for_new_files_to_go()
                    return run

                run = self.run_past_wine_failures(attempt)
                self.assertEqual((run.status, run.stdout, run.stderr),
                                 (-signal.SIGXFSZ, b"", b""), "not ended by the limit")
                self.assert_whole_and_alone(OLD_PICTURE)
                new_files = [name for name in watch.names if name != "qr.bmp"]
                self.assertTrue(new_files and all(NEW_FILE_NAME.fullmatch(n) for n in new_files),
                                "no new file named ~qr and three letters or digits was made: %s"
                                % watch.names)


if __name__ == "__main__":
    main(build="windows")
