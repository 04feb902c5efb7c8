#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""How often a run killed at a random moment leaves its new picture named.

    sigkill_residual.py --exe build/qrbmp [--runs 3000] [--at-once 4] [--seed 1]

Runs of the largest symbol (1273 letters, version 40), AT_ONCE at a time,
each in a folder of its own over an old "qr.bmp", each sent SIGKILL at a
moment drawn evenly from 0 to 1.2 times the median length of a whole run:
the runs of the end-to-end SIGKILL test (tests/e2e/signal_runs.py), many
more of them. Counts the runs that left the whole new picture as
"qr.bmp.xxxxxx", and fails on anything else left: a damaged "qr.bmp", or a
sibling that is not the whole new picture.
"""

import argparse
import os
import random
import shutil
import signal
import sys
import tempfile

E2E = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runs", type=int, default=3000)
    parser.add_argument("--at-once", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()

    # The harness takes the executable under test from the environment.
    os.environ["QRBMP_EXE"] = options.exe
    sys.path.insert(0, E2E)
    from harness import Slot, expected_picture, letters
    from signal_runs import OLD, residual, stopped_runs, whole_runs

    text = letters(1273)
    new = expected_picture(text)
    root = tempfile.mkdtemp(prefix="qrbmp-residual-")
    try:
        slots = [Slot(os.path.join(root, "slot-%d" % i)) for i in range(options.at_once)]
        whole = whole_runs(slots[0], text)
        for outcome in whole:
            if outcome.status != 0 or outcome.picture != new or outcome.left:
                sys.exit("a whole run did not write the picture alone: %r" % outcome)
        length = sorted(outcome.delay for outcome in whole)[len(whole) // 2]
        rng = random.Random(options.seed)
        jobs = [(signal.SIGKILL, rng.uniform(0, 1.2 * length)) for _ in range(options.runs)]
        outcomes = [outcome for _, outcome in stopped_runs(slots, text, jobs)]
    finally:
        shutil.rmtree(root)

    killed = sum(outcome.status == -signal.SIGKILL for outcome in outcomes)
    named = 0
    faults = []
    for outcome in outcomes:
        if outcome.picture not in (OLD, new) or (outcome.status == 0 and outcome.picture != new):
            faults.append("qr.bmp damaged after %.2f ms" % (outcome.delay * 1e3))
        elif residual(outcome, new):
            named += 1
        elif outcome.left:
            faults.append("left %s after %.2f ms" % (sorted(outcome.left), outcome.delay * 1e3))
    print("run length %.2f ms; %d runs: %d killed, %d finished first; %d left the whole new "
          "picture named (%.2f %% of all runs)" % (
              length * 1e3, options.runs, killed, options.runs - killed, named,
              100.0 * named / options.runs))
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
