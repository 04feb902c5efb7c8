#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Times whole runs of two or more builds of qrbmp against each other, in
strict alternation: one run of each in turn, the order reversed every other
round, so that a machine that drifts favours none. The way to see what one
change costs when it is smaller than the drift between hyperfine's batches.

    bench/alternate.py [--rounds N] [--version 1|40] [--floor BASELINE]
        NAME=EXECUTABLE...

Each executable is copied into a temporary folder of its own, so that each
replaces its own "qr.bmp". The text is "Hello" (version 1) or 1273
lower-case letters (version 40). --floor BASELINE (build-bench/bench/
qrbmp_baseline, which takes the text and the file to write) takes part as
the first, "floor", writing into a folder of its own. Prints a Markdown
table row: the median wall time of each (posix_spawn to wait4) and its
difference from the first.
"""

import argparse
import os
import shutil
import statistics
import tempfile
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=1000)
    parser.add_argument("--version", type=int, choices=(1, 40), default=1)
    parser.add_argument("--floor", metavar="BASELINE")
    parser.add_argument("builds", nargs="+", metavar="NAME=EXECUTABLE")
    options = parser.parse_args()
    text = "Hello" if options.version == 1 else "".join(
        chr(ord("a") + i % 26) for i in range(1273))

    work = tempfile.mkdtemp()
    try:
        builds = []
        if options.floor:
            os.mkdir(os.path.join(work, "floor"))
            builds.append(("floor", [options.floor, text, os.path.join(work, "floor", "qr.bmp")]))
        for entry in options.builds:
            name, exe = entry.split("=", 1)
            os.mkdir(os.path.join(work, name))
            builds.append((name, [shutil.copy2(exe, os.path.join(work, name, "qrbmp")), text]))
        times = {name: [] for name, _ in builds}
        for round in range(options.rounds):
            for name, argv in builds if round % 2 == 0 else builds[::-1]:
                began = time.perf_counter_ns()
                pid = os.posix_spawn(argv[0], argv, os.environ)
                _, status, _ = os.wait4(pid, 0)
                times[name].append(time.perf_counter_ns() - began)
                if status != 0:
                    raise SystemExit("%s failed with status %d" % (name, status))
    finally:
        shutil.rmtree(work)

    medians = [statistics.median(times[name]) / 1e6 for name, _ in builds]
    cells = ["%.3f ms" % medians[0]] + ["%.3f ms (%+.1f %%)" % (m, 100 * (m / medians[0] - 1))
                                        for m in medians[1:]]
    print("| version %d | %d | %s |" % (options.version, options.rounds, " | ".join(cells)))


if __name__ == "__main__":
    main()
