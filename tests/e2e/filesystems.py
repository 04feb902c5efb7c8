# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""What the file-system tests share (test_filesystems.py, both builds;
test_filesystems_linux.py, Linux's file systems and its system calls): the
tool's folder on a fresh file system of one kind, made and mounted by the
test (harness.mounted: as root, in a mount namespace of its own), and the
table of cases run on each."""

import contextlib
import errno
import os
import pwd
import random
import shutil
import signal
import stat
import subprocess
import threading
import time

from harness import (EXE, FAILURE, OLD_PICTURE, WINDOWS, ToolTestCase, abort_fuse_server,
                     expected_picture, fill_up, letters, mounted)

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
                    self.skipTest("Windows keeps a DACL, not these modes, and Wine keeps "
                                  "no DACL given (platform_win32_test.cpp checks the calls)")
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


