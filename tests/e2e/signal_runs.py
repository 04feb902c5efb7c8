# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""What test_signals.py, test_signals_named_file.py, test_signal_steps.py and
bench/sigkill_residual.py share: Linux runs of the largest symbol, each in a
folder of its own, stopped by a signal, and what they may leave."""

import errno
import os
import random
import re
import resource
import signal
import subprocess
import time

from harness import (DENY_TMPFILE, Slot, ToolTestCase, expected_picture, letters,
                     run_in_slots)

CATCHABLE_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE]


def unnamed_files_offered(folder):
    """Whether the file system of `folder` offers unnamed temporary files,
    found by making one."""
    try:
        os.close(os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600))
        return True
    except OSError as error:
        if error.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL, errno.ENOSYS):
            return False
        raise


class Stopped:
    """One run stopped by a signal: what it gave and what it left."""

    def __init__(self, delay, run, stdout, stderr, slot):
        self.delay = delay
        self.status = run.returncode
        self.output = stdout + stderr
        self.left = {}
        for name in sorted(os.listdir(slot.home)):
            if os.path.join(slot.home, name) != slot.exe:
                with open(os.path.join(slot.home, name), "rb") as f:
                    self.left[name] = f.read()
        self.picture = self.left.pop("qr.bmp", None)

    def __repr__(self):
        return "<delay %.2f ms, status %s, output %r, picture of %s bytes, others %s>" % (
            self.delay * 1e3, self.status, self.output,
            None if self.picture is None else len(self.picture),
            {name: len(data) for name, data in self.left.items()})


OLD = b"the picture of an earlier run\n" * 40
RESIDUAL_NAME = re.compile(r"^qr\.bmp\.[a-z2-7]{6}$")  # the named new file


def start_run(slot, text, prefix=(), old=OLD, **options):
    """Starts the tool in `slot` on `text`, over the old picture `old`, with
    nothing else left in the executable's folder (`options` for Popen)."""
    for name in os.listdir(slot.home):
        if os.path.join(slot.home, name) != slot.exe:
            os.remove(os.path.join(slot.home, name))
    with open(slot.picture, "wb") as f:
        f.write(old)
    return subprocess.Popen(list(prefix) + [slot.exe, text], cwd=slot.cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)


def whole_runs(slot, text, prefix=(), count=5):
    """`count` whole runs, one after another: their Stopped outcomes, the
    delay of each its length."""
    outcomes = []
    for _ in range(count):
        began = time.monotonic()
        run = start_run(slot, text, prefix)
        stdout, stderr = run.communicate()
        outcomes.append(Stopped(time.monotonic() - began, run, stdout, stderr, slot))
    return outcomes


def stopped_runs(slots, text, jobs, prefix=()):
    """A run for each job (signal number, delay), the slots at once, each
    sent its signal `delay` seconds after it was started; returns (signal
    number, Stopped) in job order."""
    def run_stopped(slot, job):
        number, delay = job
        began = time.monotonic()
        run = start_run(slot, text, prefix)
        time.sleep(max(0, began + delay - time.monotonic()))
        run.send_signal(number)
        stdout, stderr = run.communicate()
        return number, Stopped(delay, run, stdout, stderr, slot)

    return run_in_slots(slots, jobs, run_stopped)


def residual(outcome, new, old=OLD):
    """Whether a run left the one thing that a killed run may leave: the
    whole new picture `new` under the one other name, "qr.bmp" still the
    old one."""
    if len(outcome.left) != 1:
        return False
    name, data = next(iter(outcome.left.items()))
    return RESIDUAL_NAME.match(name) is not None and data == new and outcome.picture == old


class InterruptedRuns(ToolTestCase):
    """Runs of the largest symbol stopped by a signal, a few at once, each
    in a folder of its own: the picture is the whole old or the whole new
    one, nothing else is left, and a catchable signal still ends the run.
    No case for a runner: under one a run takes seconds, mostly the runner's
    own start, so random moments seldom fall in the tool's steps, and
    strace's signals would meet the runner's own system calls (the tests
    that use these carry the CTest label signals)."""

    TEXT = letters(1273)
    OLD = OLD
    AT_ONCE = 4  # runs at a time
    RUNS = 40  # for each kind of signal

    def setUp(self):
        super().setUp()
        self.new = expected_picture(self.TEXT)
        self.slots = [Slot(os.path.join(self.root, "slot-%d" % i)) for i in range(self.AT_ONCE)]
        self.rng = random.Random(8)
        # The runs start with the signals at their default actions (this
        # process may have inherited some ignored), and SIGQUIT dumps no core.
        for number in CATCHABLE_SIGNALS:
            if number != signal.SIGPIPE and signal.getsignal(number) == signal.SIG_IGN:
                signal.signal(number, signal.SIG_DFL)
                self.addCleanup(signal.signal, number, signal.SIG_IGN)
        core = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, core[1]))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, core)

    def start(self, slot, prefix):
        return start_run(slot, self.TEXT, prefix)

    def run_length(self, prefix):
        """The median length of a whole run on its own, counted as stop_runs
        counts its moments; the runs must work."""
        outcomes = whole_runs(self.slots[0], self.TEXT, prefix)
        for outcome in outcomes:
            self.assertEqual((outcome.status, outcome.output, list(outcome.left)), (0, b"", []),
                             outcome)
            self.assertTrue(outcome.picture == self.new, outcome)
        return sorted(outcome.delay for outcome in outcomes)[len(outcomes) // 2]

    def stop_runs(self, signals, prefix=()):
        """RUNS runs for each signal, each sent its signal at a moment drawn
        from the length of a whole run and a little more, so that some
        finish first; returns the outcomes for each signal."""
        prefix = list(prefix)
        length = self.run_length(prefix)
        jobs = [(number, self.rng.uniform(0, 1.2 * length)) for number in signals
                for _ in range(self.RUNS)]
        outcomes = {number: [] for number in signals}
        for number, outcome in stopped_runs(self.slots, self.TEXT, jobs, prefix):
            outcomes[number].append(outcome)
        return outcomes

    def assert_some_ended_by(self, number, runs):
        # The moments fall within the runs, not all after them. (Where a
        # run is when its signal comes is not known exactly here: with runs
        # at once, a run starts some time after it is asked to.
        # test_signal_steps.py checks that a signal ends a run at its
        # hardest moments.)
        self.assertIn(-number, [outcome.status for outcome in runs], runs)

    def assert_whole_picture(self, outcome):
        self.assertEqual(outcome.output, b"", outcome)
        self.assertIsNotNone(outcome.picture, outcome)
        self.assertTrue(outcome.picture in (self.OLD, self.new), outcome)
        if outcome.status == 0:
            self.assertTrue(outcome.picture == self.new, outcome)

    def assert_ended_by_signals(self, outcomes):
        for number, runs in outcomes.items():
            with self.subTest(signal=signal.Signals(number).name):
                for outcome in runs:
                    self.assert_whole_picture(outcome)
                    self.assertIn(outcome.status, (0, -number), outcome)
                    self.assertEqual(list(outcome.left), [], outcome)
                self.assert_some_ended_by(number, runs)

    def assert_residual(self, outcome):
        """The one thing a killed run may leave: the whole new picture under
        the one other name, "qr.bmp" still the old one."""
        self.assertTrue(residual(outcome, self.new), outcome)

    def refusing_unnamed_files(self):
        """The command prefix that refuses unnamed temporary files to the
        tool, which must then fall back to a named file."""
        if not DENY_TMPFILE:
            self.skipTest("needs QRBMP_DENY_TMPFILE, the helper that refuses unnamed temporary "
                          "files")
        probe = subprocess.run([DENY_TMPFILE, "true"], stderr=subprocess.PIPE)
        if probe.returncode == 125:
            self.skipTest("unnamed files cannot be refused here: %s" % probe.stderr.decode())
        self.assertEqual(probe.returncode, 0)
        return [DENY_TMPFILE]


class CatchableSignalCases:
    """The cases of runs stopped by catchable signals, for an InterruptedRuns
    whose prefix() gives the command that the runs are started under
    (test_signals.py and test_signals_named_file.py)."""

    def test_catchable_signals_leave_nothing_behind(self):
        self.assert_ended_by_signals(self.stop_runs(CATCHABLE_SIGNALS, self.prefix()))

    def test_an_ignored_signal_stays_ignored(self):
        # As under nohup: SIGHUP ignored when the tool starts.
        prefix = self.prefix()
        self.addCleanup(signal.signal, signal.SIGHUP, signal.getsignal(signal.SIGHUP))
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        for outcome in self.stop_runs([signal.SIGHUP], prefix)[signal.SIGHUP]:
            self.assertEqual((outcome.status, outcome.output, list(outcome.left)), (0, b"", []),
                             outcome)
            self.assertTrue(outcome.picture == self.new, outcome)
