#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: runs stopped through strace at each step of the replacement of
"qr.bmp", the moments that random ones seldom hit, and a run killed while
the child that names its new file and moves it in place is between the two.
Environment: see harness.py."""

import os
import signal
import time

from harness import main, strace_refusal
from signal_runs import RESIDUAL_NAME, InterruptedRuns, Stopped


class Steps(InterruptedRuns):
    # The moments that random ones seldom hit, each taken exactly: strace
    # (following the child that names the unnamed file and moves it in
    # place) sends the signal as the process enters the system call, and
    # the run must end by it with the picture that step leaves and nothing
    # else. A signal that the run blocks is sent to the run as it starts
    # that child (vfork) and as it waits for it (wait4): the child runs on
    # to the rename, and the run then ends by the signal.
    STEP_CASES = [
        # label, unnamed files refused, system call (":last": its last call
        # in a run), signal, picture left
        ("writing the unnamed file", False, "writev", signal.SIGINT, "old"),
        ("starting the child that names it", False, "vfork", signal.SIGTERM, "new"),
        ("waiting for the child", False, "wait4", signal.SIGHUP, "new"),
        ("writing the named file", True, "writev", signal.SIGQUIT, "old"),
        ("renaming the named file", True, "rename", signal.SIGPIPE, "new"),
        # SIGKILL cannot wait: it ends the process as the call begins, and
        # the child's end ends the run. Only the child killed between the
        # link and the rename leaves a file: the unnamed file is closed
        # after the rename.
        ("killed while writing the unnamed file", False, "writev", signal.SIGKILL, "old"),
        ("its child killed before naming it", False, "linkat", signal.SIGKILL, "old"),
        ("its child killed after naming it, before the rename", False, "rename",
         signal.SIGKILL, "residual"),
        ("killed at its close, after the rename", False, "close:last", signal.SIGKILL, "new"),
    ]

    def test_a_signal_at_each_step(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        slot = self.slots[0]
        for label, refused, call, number, left in self.STEP_CASES:
            with self.subTest(label):
                prefix = self.refusing_unnamed_files() if refused else []
                call, _, which = call.partition(":")
                when = ""
                if which == "last":
                    when = ":when=%d" % self.calls_in_a_run(slot, prefix, call)
                prefix = ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=" + call, "-e",
                          "inject=%s:signal=%s%s" % (call, signal.Signals(number).name,
                                                     when)] + prefix
                run = self.start(slot, prefix)
                stdout, stderr = run.communicate()
                outcome = Stopped(0, run, stdout, stderr, slot)
                self.assertEqual((outcome.status, outcome.output), (-number, b""), outcome)
                if left == "residual":
                    self.assert_residual(outcome)
                    continue
                self.assertEqual(list(outcome.left), [], outcome)
                self.assertTrue(outcome.picture == (self.OLD if left == "old" else self.new),
                                outcome)

    def test_killed_while_its_child_names_the_new_file(self):
        # The run killed outright (its process alone, as kill -9 of its
        # number does) while its child has named the new file and not yet
        # moved it in place, strace holding the child at the rename for
        # longer than a loaded machine takes to see the name: the child runs
        # on, and the new picture takes the place of the old one with
        # nothing left.
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        slot = self.slots[0]
        run = self.start(slot, ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=rename",
                                "-e", "inject=rename:delay_enter=2000000"])
        deadline = time.monotonic() + 30
        named = []
        while not named and run.poll() is None and time.monotonic() < deadline:
            named = [n for n in os.listdir(slot.home) if RESIDUAL_NAME.match(n)]
            time.sleep(0.001)
        self.assertTrue(named, "the run named no new file (status %s)" % run.poll())
        tool = processes_of(run.pid)
        self.assertEqual(len(tool), 1, "strace runs one process of its own: %s" % tool)
        os.kill(tool[0], signal.SIGKILL)
        stdout, stderr = run.communicate()
        outcome = Stopped(0, run, stdout, stderr, slot)
        self.assertEqual(list(outcome.left), [], outcome)
        self.assertTrue(outcome.picture == self.new, outcome)

    def calls_in_a_run(self, slot, prefix, call):
        """How many times a whole run makes the system call `call`."""
        trace = os.path.join(self.root, "trace")
        run = self.start(slot, ["strace", "-qq", "-o", trace, "-e", "trace=" + call] + prefix)
        run.communicate()
        self.assertEqual(run.returncode, 0)
        with open(trace) as f:
            return sum(1 for line in f if line.startswith(call + "("))


def processes_of(parent):
    """The numbers of the processes whose parent is `parent`."""
    children = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        # The command's name, in brackets, may hold anything.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == parent:
            children.append(int(name))
    return children


if __name__ == "__main__":
    main(build="linux")
