#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""How often a run killed at a random moment leaves its new picture named.

    sigkill_residual.py --exe build/qrbmp [--runs 3000] [--at-once 4] [--seed 1]

Runs of the largest symbol (1273 letters, version 40), AT_ONCE at a time,
each in a folder of its own over an old "qr.bmp", each sent SIGKILL at a
moment drawn evenly from 0 to 1.2 times the median length of a whole run (as
the end-to-end SIGKILL test draws them). Counts the runs that left the whole
new picture as "qr.bmp.xxxxxx", and fails on anything else left: a damaged
"qr.bmp", or a sibling that is not the whole new picture.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

TEXT = b"a" * 1273
OLD = b"the picture of an earlier run\n" * 40


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runs", type=int, default=3000)
    parser.add_argument("--at-once", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()

    root = tempfile.mkdtemp(prefix="qrbmp-residual-")
    try:
        slots = []
        for i in range(options.at_once):
            home = os.path.join(root, "slot-%d" % i)
            os.mkdir(home)
            slots.append((home, shutil.copy2(options.exe, home)))

        def start(slot):
            home, exe = slot
            for name in os.listdir(home):
                if os.path.join(home, name) != exe:
                    os.remove(os.path.join(home, name))
            with open(os.path.join(home, "qr.bmp"), "wb") as f:
                f.write(OLD)
            return subprocess.Popen([exe, TEXT], cwd=root, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)

        def left(slot):
            home, exe = slot
            found = {}
            for name in os.listdir(home):
                if os.path.join(home, name) != exe:
                    with open(os.path.join(home, name), "rb") as f:
                        found[name] = f.read()
            return found

        lengths = []
        for _ in range(5):
            began = time.monotonic()
            run = start(slots[0])
            run.wait()
            lengths.append(time.monotonic() - began)
            if run.returncode != 0:
                sys.exit("a whole run failed with status %d" % run.returncode)
        new = left(slots[0])["qr.bmp"]
        length = sorted(lengths)[2]

        rng = random.Random(options.seed)
        delays = [rng.uniform(0, 1.2 * length) for _ in range(options.runs)]
        counts = {"killed": 0, "finished": 0, "named": 0, "faults": []}
        lock = threading.Lock()

        def work(slot):
            while True:
                with lock:
                    if not delays:
                        return
                    delay = delays.pop()
                began = time.monotonic()
                run = start(slot)
                time.sleep(max(0, began + delay - time.monotonic()))
                run.send_signal(signal.SIGKILL)
                run.wait()
                found = left(slot)
                picture = found.pop("qr.bmp", None)
                others = list(found.items())
                with lock:
                    counts["killed" if run.returncode == -signal.SIGKILL else "finished"] += 1
                    if picture not in (OLD, new) or (run.returncode == 0 and picture != new):
                        counts["faults"].append("qr.bmp damaged after %.2f ms" % (delay * 1e3))
                    elif others:
                        name, data = others[0]
                        if (len(others) == 1 and re.match(r"^qr\.bmp\.[a-z2-7]{6}$", name)
                                and data == new and picture == OLD):
                            counts["named"] += 1
                        else:
                            counts["faults"].append("left %s after %.2f ms" % (
                                [n for n, _ in others], delay * 1e3))

        threads = [threading.Thread(target=work, args=(slot,)) for slot in slots]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        shutil.rmtree(root)

    print("run length %.2f ms; %d runs: %d killed, %d finished first; %d left the whole new "
          "picture named (%.2f %% of all runs)" % (
              length * 1e3, options.runs, counts["killed"], counts["finished"], counts["named"],
              100.0 * counts["named"] / options.runs))
    for fault in counts["faults"]:
        print("FAULT: " + fault)
    return 1 if counts["faults"] else 0


if __name__ == "__main__":
    sys.exit(main())
