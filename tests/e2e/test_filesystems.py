#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The picture on every kind of file system a user keeps the tool on, each
made and mounted by the test (harness.mounted: as root, in a mount
namespace of its own): a fresh picture, one replaced again and again, the
mode kept, a read-only picture, another user's, a full file system, runs
at once and runs stopped by SIGTERM, as root and as the user nobody; where
the new file is flushed before it replaces the old one; and a close that
reports a write error on FUSE. Environment: see harness.py."""

import contextlib
import errno
import os
import pwd
import random
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time

from harness import (EXE, FAILURE, OLD_PICTURE, RUNNER, WINDOWS, Run, ToolTestCase,
                     abort_fuse_server, expected_picture, fill_up, letters, linux_only, main,
                     mounted, strace_refusal)
from signal_runs import unnamed_files_offered

# What a run says on a full file system of each kind, where the new file's
# first write or its very making fails. XFS and btrfs refuse even an unnamed
# file without room for it; the FUSE file systems offer no unnamed files,
# and the named one is made but not written.
FULL_MESSAGES = {
    "ext4": b"Unable to write file",
    "xfs": b"Unable to open file",
    "btrfs": b"Unable to write file",
    "tmpfs": b"Unable to write file",
    "overlay": b"Unable to write file",
    "fat": b"Unable to write file",
    "exfat": b"Unable to write file",
    "ntfs": b"Unable to write file",
}

# Where the file system itself refuses some of the runs at once: fusefat
# answers EPERM to writes while another file is being written, so those runs
# fail as a failed write does, leaving the picture as it was.
REFUSES_WRITES_AT_ONCE = ("fat",)

# Cases that the file system itself cannot take: fusefat's one thread spins
# for ever, answering nothing more, at a rename over a file once the FAT has
# been filled up, and after a run that was writing is stopped by a signal
# (seen each time here, whatever made those calls).
BEYOND_THE_FILE_SYSTEM = {
    ("fat", "full"): "fusefat stops answering at a rename over a file on a full FAT",
    ("fat", "stopped"): "fusefat stops answering after a run that was writing is stopped",
}

TEXT = letters(1273)  # the largest symbol, the longest run
# Longer than any run takes on these file systems: a run that takes longer
# is stuck (a FUSE server that answers no more) and fails the case.
TIMEOUT = 30


class FileSystemCase(ToolTestCase):
    """The tool's folder on a fresh file system of one kind."""

    @contextlib.contextmanager
    def watched(self):
        """Cuts the FUSE server off where the block takes longer than
        TIMEOUT, so that the calls waiting on it fail and the runs end, and
        then fails the case."""
        fired = []

        def cut_off():
            fired.append(True)
            abort_fuse_server(self.device)

        timer = threading.Timer(TIMEOUT, cut_off)
        timer.start()
        try:
            yield
        finally:
            timer.cancel()
        if fired:
            self.fail("the file system answered no more for %d s, and was cut off" % TIMEOUT)

    @contextlib.contextmanager
    def on(self, kind):
        with mounted(self, kind) as folder:
            self.device = os.stat(folder).st_dev
            self.home = folder
            self.exe = shutil.copyfile(EXE, os.path.join(folder, os.path.basename(EXE)))
            try:
                os.chmod(self.exe, 0o755)
            except OSError as error:
                if error.errno != errno.ENOSYS:  # fusefat sets no modes
                    raise
            self.picture = os.path.join(folder, "qr.bmp")
            os.chmod(self.cwd, 0o777)
            yield os.path.dirname(folder)

    def as_user(self, user):
        """subprocess options that run the tool as `user`: "root" (this
        process) or "nobody"."""
        if user == "root":
            return {}
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("there is no user nobody to run the tool as")
        options = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        if WINDOWS:
            prefix = os.environ.get("QRBMP_NOBODY_WINEPREFIX")
            if not prefix:
                self.skipTest("there is no Wine prefix for nobody (QRBMP_NOBODY_WINEPREFIX)")
            options["env"] = dict(os.environ, WINEPREFIX=prefix, HOME=os.path.dirname(prefix))
        return options

    def give_to(self, user):
        """Makes the picture `user`'s own, where the file system keeps
        owners."""
        if user == "nobody":
            nobody = pwd.getpwnam("nobody")
            try:
                os.chown(self.picture, nobody.pw_uid, nobody.pw_gid)
            except OSError:
                pass  # FAT, exFAT, NTFS: every file is the mounting user's

    def may_write(self, user, path):
        """Whether `user` may open `path` for writing, as the shell's
        `: >> path` does, tried (nothing is written)."""
        return subprocess.run(["sh", "-c", ': >> "$0"', path], stderr=subprocess.DEVNULL,
                              **self.as_user(user)).returncode == 0

    def keeps_modes(self):
        """Whether the file system gives a file the mode it is set to,
        tried on a probe beside the tool."""
        probe = os.path.join(self.home, "probe")
        with open(probe, "wb"):
            pass
        try:
            os.chmod(probe, 0o600)
            return stat.S_IMODE(os.stat(probe).st_mode) == 0o600
        except OSError:
            return False
        finally:
            os.remove(probe)

    def run_as(self, user, text):
        def attempt():
            with self.watched():
                return self.run_tool([text], **self.as_user(user))
        return self.run_past_wine_failures(attempt) if WINDOWS else attempt()

    def plant_old_picture_for(self, user):
        if os.path.lexists(self.picture):
            os.remove(self.picture)
        self.plant_old_picture()
        self.give_to(user)

    def check_file_system(self, kind):
        """Every case on one fresh file system of `kind`, for each user."""
        with self.on(kind) as mount_root:
            for user in ("root", "nobody"):
                self.check_user(kind, user, mount_root)

    def check_user(self, kind, user, mount_root):
        with self.subTest("a fresh picture, then replaced 10 times in a row", user=user):
            if os.path.lexists(self.picture):
                os.remove(self.picture)
            self.assert_written(self.run_as(user, "fresh"), "fresh")
            for i in range(10):
                text = letters(10 + 40 * i, seed=i)
                with self.subTest(run=i + 2):
                    self.assert_written(self.run_as(user, text), text)

        if user != "root":
            # Root's 0644 on the file systems that keep owners and modes;
            # on exFAT and NTFS, as FUSE shows them mounted by root, every
            # file is root's 0777, which every user may write.
            with self.subTest("root's picture, replaced where the user may write it", user=user):
                self.plant_old_picture_for("root")
                writable = self.may_write(user, self.picture)
                run = self.run_as(user, "other")
                if writable:
                    self.assert_written(run, "other")
                else:
                    self.assert_untouched(run, b"Unable to open file")

        for label, mode, refused in [("a private picture stays private", 0o600, False),
                                     ("a read-only picture", 0o444, user != "root")]:
            with self.subTest(label, user=user, mode=oct(mode)):
                if WINDOWS:
                    self.skipTest("Windows files take their rights from the folder")
                if not self.keeps_modes():
                    self.skipTest("the file system keeps no modes")
                self.plant_old_picture_for(user)
                os.chmod(self.picture, mode)
                run = self.run_as(user, "mode")
                if refused:
                    self.assert_untouched(run, b"Unable to open file")
                else:
                    self.assert_written(run, "mode")
                self.assertEqual(stat.S_IMODE(os.stat(self.picture).st_mode), mode)

        with self.subTest("a full file system", user=user):
            if (kind, "full") in BEYOND_THE_FILE_SYSTEM:
                self.skipTest(BEYOND_THE_FILE_SYSTEM[kind, "full"])
            self.plant_old_picture_for(user)
            filler = os.path.join(mount_root, "filler")
            try:
                fill_up(mount_root)
                self.assert_untouched(self.run_as(user, TEXT), FULL_MESSAGES[kind])
            finally:
                os.remove(filler)

        with self.subTest("20 runs at once", user=user):
            self.plant_old_picture_for(user)
            texts = [letters(30 + 60 * i, seed=i) for i in range(20)]
            outcomes = [(0, b"", b"")]
            if WINDOWS:  # a picture that another run holds open a moment is refused
                outcomes.append((FAILURE, b"Unable to open file", b""))
            if kind in REFUSES_WRITES_AT_ONCE:
                outcomes.append((FAILURE, b"Unable to write file", b""))
            with self.watched():
                runs = [self.start_tool([text], **self.as_user(user)) for text in texts]
                ended = [run.communicate() for run in runs]
            for text, run, (stdout, stderr) in zip(texts, runs, ended):
                self.assertIn((run.returncode, stdout, stderr), outcomes, len(text))
            self.assert_whole_and_alone(OLD_PICTURE, *[expected_picture(t) for t in texts])

        with self.subTest("SIGTERM at random moments", user=user), self.watched():
            if WINDOWS:
                self.skipTest("a Windows program under Wine ends at once at SIGTERM, as at "
                              "TerminateProcess, which test_windows_abrupt_end.py covers")
            if (kind, "stopped") in BEYOND_THE_FILE_SYSTEM:
                self.skipTest(BEYOND_THE_FILE_SYSTEM[kind, "stopped"])
            self.check_stopped_runs(user)

    def check_stopped_runs(self, user):
        """Runs of the largest symbol stopped by SIGTERM at moments drawn
        from a whole run's length: each leaves the old or the new picture,
        whole, and nothing else."""
        old = b"a small old picture"  # quick to plant again on FUSE
        new = expected_picture(TEXT)
        lengths = []
        for _ in range(3):
            began = time.monotonic()
            self.assert_written(self.run_as(user, TEXT), TEXT)
            lengths.append(time.monotonic() - began)
        rng = random.Random(23)
        for i in range(20):
            with open(self.picture, "wb") as f:
                f.write(old)
            run = self.start_tool([TEXT], **self.as_user(user))
            time.sleep(rng.uniform(0, 1.2 * sorted(lengths)[1]))
            run.send_signal(signal.SIGTERM)
            stdout, stderr = run.communicate()
            with self.subTest(stop=i):
                self.assertIn((run.returncode, stdout, stderr),
                              [(0, b"", b""), (-signal.SIGTERM, b"", b"")])
                self.wait_for_new_files_to_go()
                self.assert_whole_and_alone(old, new)


class FileSystems(FileSystemCase):
    """The whole table of cases on each kind of file system; the Windows
    build on those a Windows user meets, FAT, exFAT and NTFS."""

    def test_fat(self):
        self.check_file_system("fat")

    def test_exfat(self):
        self.check_file_system("exfat")

    def test_ntfs(self):
        self.check_file_system("ntfs")

    @linux_only
    def test_ext4(self):
        self.check_file_system("ext4")

    @linux_only
    def test_xfs(self):
        self.check_file_system("xfs")

    @linux_only
    def test_btrfs(self):
        self.check_file_system("btrfs")

    @linux_only
    def test_tmpfs(self):
        self.check_file_system("tmpfs")

    @linux_only
    def test_overlay(self):
        self.check_file_system("overlay")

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


# The system calls that put the new file in place, as strace names them.
PLACING_CALLS = "fsync,fdatasync,sync_file_range,syncfs,linkat,rename,renameat,renameat2"


class Flushing(FileSystemCase):
    """Where the new file is flushed to the disk before it replaces the old
    one: on a file system that may otherwise lose both across a power cut
    (XFS), and there only when an old picture is replaced."""

    CASES = [
        # file system, an old picture there, whether the new file is flushed
        ("xfs", True, True),
        ("xfs", False, False),
        ("ext4", True, False),
        ("btrfs", True, False),
        ("tmpfs", True, False),
        ("fat", True, True),
    ]

    @linux_only
    def test_flush_before_the_rename(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        trace = os.path.join(self.root, "trace")
        for kind, old, flushed in self.CASES:
            with self.subTest(kind, old_picture=old), self.on(kind):
                if old:
                    self.plant_old_picture()
                command = (["strace", "-f", "-qq", "-o", trace, "-e", "trace=" + PLACING_CALLS]
                           + RUNNER + [self.exe, "text"])
                run = Run(subprocess.run(command, cwd=self.cwd, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE))
                self.assert_written(run, "text")
                with open(trace) as f:
                    calls = [re.sub(r"^\d+ +", "", line).split("(")[0] for line in f]
                renames = [i for i, name in enumerate(calls) if name.startswith("rename")]
                self.assertEqual(len(renames), 1, calls)
                self.assertEqual(calls[:renames[0]].count("fsync") == 1 and
                                 calls.count("fsync") == 1, flushed, calls)
                self.assertEqual([name for name in calls if name != "fsync" and
                                  not name.startswith("rename") and name != "linkat"], [],
                                 calls)


class RefusedMode(FileSystemCase):
    """A file system that refuses to set the new file's mode (as FUSE ones
    may), shown on the one here by failing every fchmod: the new file is
    kept with the mode it was made with (the owner's bits and write, less
    the umask) where that lets in no one whom the old picture kept out, and
    refused where it does, the old picture kept."""

    CASES = [
        # old mode, the new picture's (None: the run is refused)
        (0o644, 0o600),
        (0o600, 0o600),
        (0o444, None),  # the new file would be writable
    ]

    @linux_only
    def test_a_refused_mode(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        for old, new in self.CASES:
            with self.subTest(old=oct(old)):
                if os.path.lexists(self.picture):
                    os.remove(self.picture)
                self.plant_old_picture()
                os.chmod(self.picture, old)
                command = ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=fchmod",
                           "-e", "inject=fchmod:error=EPERM"] + RUNNER + [self.exe, "text"]
                run = Run(subprocess.run(command, cwd=self.cwd, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE,
                                         preexec_fn=lambda: os.umask(0o022)))
                if new is None:
                    self.assert_untouched(run, b"Unable to open file")
                    self.assertEqual(stat.S_IMODE(os.stat(self.picture).st_mode), old)
                else:
                    self.assert_written(run, "text")
                    self.assertEqual(stat.S_IMODE(os.stat(self.picture).st_mode), new)


class FailedClose(FileSystemCase):
    """A close that reports a write error, as a FUSE server may when the
    file is flushed at the close, on the named-file path that FUSE takes:
    the run fails, and the old picture is kept with nothing beside it."""

    @linux_only
    def test_a_close_that_fails(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        trace = os.path.join(self.root, "trace")
        with self.on("fat"):
            self.assertFalse(unnamed_files_offered(self.home))
            self.plant_old_picture()
            # A traced run that works, to count the closes before that of
            # the new file, the one made with O_EXCL.
            command = ["strace", "-f", "-qq", "-o", trace, "-e", "trace=openat,close"]
            run = Run(subprocess.run(command + RUNNER + [self.exe, "text"], cwd=self.cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE))
            self.assert_written(run, "text")
            with open(trace) as f:
                calls = [re.sub(r"^\d+ +", "", line) for line in f]
            made = [i for i, line in enumerate(calls)
                    if line.startswith("openat(") and "O_EXCL" in line]
            self.assertEqual(len(made), 1, calls)
            fd = re.search(r"= (\d+)$", calls[made[0]].strip()).group(1)
            closed = next(i for i in range(made[0], len(calls))
                          if calls[i].startswith("close(%s)" % fd))
            nth = sum(1 for line in calls[:closed + 1] if line.startswith("close("))
            os.remove(self.picture)  # fusefat cannot write a file cut short (O_TRUNC) again
            self.plant_old_picture()
            run = Run(subprocess.run(command + ["-e", "inject=close:error=EIO:when=%d" % nth]
                                     + RUNNER + [self.exe, "text"], cwd=self.cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE))
            with open(trace) as f:
                injected = [re.sub(r"^\d+ +", "", line) for line in f if "(INJECTED)" in line]
            self.assertEqual([re.sub(r"\s+", " ", line.strip()) for line in injected],
                             ["close(%s) = -1 EIO (Input/output error) (INJECTED)" % fd])
            self.assert_untouched(run, b"Unable to write file")


if __name__ == "__main__":
    main()
