#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The picture on the file systems that both builds' users keep the tool on
(FAT, exFAT and NTFS through FUSE, and a read-only squashfs), each made and
mounted by the test: a fresh picture, one replaced again and again, the
mode kept, a read-only picture, another user's, a full file system, runs at
once and runs stopped by SIGTERM, as root and as the user nobody. Linux's
own file systems: test_filesystems_linux.py. Environment: see harness.py."""

import os
import shutil
import tempfile

from filesystems import FileSystemCase
from harness import EXE, OLD_PICTURE, main, mounted


class FileSystems(FileSystemCase):
    """The whole table of cases on each kind of file system; the Windows
    build on those a Windows user meets, FAT, exFAT and NTFS."""

    def test_fat(self):
        self.check_file_system("fat")

    def test_exfat(self):
        self.check_file_system("exfat")

    def test_ntfs(self):
        self.check_file_system("ntfs")

    def test_read_only_squashfs(self):
        # The tool and an old picture on a read-only file system: each run
        # is refused, and the picture is as it was.
        source = tempfile.mkdtemp(prefix="qrbmp-squashfs-")
        self.addCleanup(shutil.rmtree, source)
        os.chmod(source, 0o755)
        shutil.copy(EXE, source)
        with open(os.path.join(source, "qr.bmp"), "wb") as f:
            f.write(OLD_PICTURE)
        with mounted(self, "squashfs", source=source) as folder:
            self.home = folder
            self.exe = os.path.join(folder, os.path.basename(EXE))
            self.picture = os.path.join(folder, "qr.bmp")
            os.chmod(self.cwd, 0o777)
            for user in ("root", "nobody"):
                with self.subTest(user=user):
                    self.assert_untouched(self.run_as(user, "text"), b"Unable to open file")


if __name__ == "__main__":
    main()
