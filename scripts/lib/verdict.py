#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The verdict of a test run: the JUnit reports that the runners wrote
(build-reports/, one folder a step of scripts/test.sh), added up.

    verdict.py count FOLDER
        prints "PASSED FAILED SKIPPED REPORTS" for the reports below FOLDER.
    verdict.py verdict FOLDER
        prints each failed case, each skip reason once with its count,
        the seconds each step took (its file "seconds", where it has one),
        FOLDER/coverage/summary.txt where there is one, and last
        "N passed, N failed, N skipped" for the reports below FOLDER.

A case is counted once. CTest's report (ctest --output-junit) names its
entries; an entry that reported its own cases beside it, ENTRY.cases.xml
(GoogleTest's --gtest_output=xml, tests/runner/case_report.py for the
Python tests), counts as those cases and not also as itself, and once more
as a failure where it failed without a failing case (a crash, a timeout, a
status of its own). A report of cases beside CTest's that names none of its
entries counts as its cases and a failure. A report that cannot be read
counts as a failed case. A folder with a file "status" is a step's: where
that status is not 0 and none of the step's cases failed, or where the step
left no case, the step counts as one failed case more.
"""

import collections
import os
import sys
import xml.etree.ElementTree as ET

CASES = ".cases.xml"
STATUS = "status"
SECONDS = "seconds"


def outcome(case):
    """"passed", "failed" or "skipped", and the skip reason or failure
    message, of a <testcase>: the usual <failure>, <error> and <skipped>
    children, CTest's status attribute, or GoogleTest's result attribute."""
    for tag in ("failure", "error"):
        found = case.find(tag)
        if found is not None:
            return "failed", found.get("message") or ""
    skipped = case.find("skipped")
    if skipped is not None or case.get("status") in ("notrun", "disabled"):
        reason = skipped.get("message", "") if skipped is not None else case.get("status")
        if case.get("result") == "skipped":
            # GoogleTest's message is "FILE:LINE", a line end, and the reason.
            reason = reason.partition("\n")[2] or reason
        output = (case.findtext("system-out") or "").strip().splitlines()
        if reason.startswith("SKIP_") and output:
            # CTest says only which status made it a skip; the test's last
            # line of output says why.
            reason = output[-1]
        return "skipped", reason.strip()
    if case.get("status") == "fail":
        return "failed", ""
    return "passed", ""


class Tally:
    def __init__(self):
        self.counts = collections.Counter()
        self.reasons = collections.Counter()
        self.failures = []
        self.reports = 0

    def add(self, where, case):
        result, text = outcome(case)
        self.counts[result] += 1
        if result == "skipped":
            self.reasons[text] += 1
        elif result == "failed":
            self.failures.append("%s: %s %s" % (where, case.get("classname", ""), case.get("name")))

    def fail(self, message):
        self.counts["failed"] += 1
        self.failures.append(message)

    def read(self, path):
        """The <testcase>s of the report at `path`, or None (counted as a
        failure) where it cannot be read."""
        self.reports += 1
        try:
            return list(ET.parse(path).getroot().iter("testcase"))
        except (ET.ParseError, OSError) as error:
            self.fail("%s: unreadable report (%s)" % (path, error))
            return None

    def folder(self, folder, files, label):
        own = {f[:-len(CASES)]: f for f in files if f.endswith(CASES)}
        used = set()
        entries_here = False
        for name in sorted(f for f in files if f.endswith(".xml") and not f.endswith(CASES)):
            entries = self.read(os.path.join(folder, name))
            entries_here = entries_here or any(e.get("status") for e in entries or [])
            for entry in entries or []:
                report = own.get(entry.get("name"))
                if report is None:
                    self.add(label, entry)
                    continue
                used.add(report)
                cases = self.read(os.path.join(folder, report))
                for case in cases or []:
                    self.add(label, case)
                if (cases is not None and outcome(entry)[0] == "failed"
                        and not any(outcome(c)[0] == "failed" for c in cases)):
                    self.fail("%s: %s failed outside its cases" % (label, entry.get("name")))
        for report in sorted(set(own.values()) - used):
            for case in self.read(os.path.join(folder, report)) or []:
                self.add(label, case)
            if entries_here:
                # Its entry, named otherwise, was counted as one case too.
                self.fail("%s: %s names no CTest entry beside it (is QRBMP_TEST_NAME set where "
                          "the test is registered?)" % (label, report))

    def step(self, folder, label):
        """The cases below `folder`, a step's, and the step's own failure."""
        before = collections.Counter(self.counts)
        for place, _, files in sorted(os.walk(folder)):
            self.folder(place, files, os.path.relpath(place, os.path.dirname(folder)))
        with open(os.path.join(folder, STATUS)) as f:
            status = f.read().strip()
        counted = self.counts - before
        if status != "0" and not counted["failed"]:
            self.fail("%s: the step ended with status %s, and none of its cases failed"
                      % (label, status))
        elif not counted:
            self.fail("%s: the step ran no case" % label)

    def walk(self, top):
        if os.path.exists(os.path.join(top, STATUS)):
            self.step(top, os.path.basename(os.path.abspath(top)))
            return self
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            steps = [d for d in dirs if os.path.exists(os.path.join(folder, d, STATUS))]
            for d in steps:
                self.step(os.path.join(folder, d), os.path.relpath(os.path.join(folder, d), top))
            dirs[:] = [d for d in dirs if d not in steps]
            self.folder(folder, files, os.path.relpath(folder, top))
        return self


def step_times(top):
    """(step, seconds) for each step folder right below `top` that says how
    long it took, in the order the steps ran."""
    times = []
    for name in os.listdir(top):
        path = os.path.join(top, name, SECONDS)
        if os.path.isfile(path):
            with open(path) as f:
                times.append((os.path.getmtime(path), name, int(f.read().strip() or 0)))
    return [(name, seconds) for _, name, seconds in sorted(times)]


def main(argv):
    if len(argv) == 2 and argv[0] == "count":
        tally = Tally().walk(argv[1])
        print(tally.counts["passed"], tally.counts["failed"], tally.counts["skipped"],
              tally.reports)
        return 0
    if len(argv) == 2 and argv[0] == "verdict":
        tally = Tally().walk(argv[1])
        if tally.failures:
            print("Failed:")
            for failure in tally.failures:
                print("  " + failure)
        if tally.reasons:
            print("Skipped, by reason:")
            for reason, count in sorted(tally.reasons.items(), key=lambda r: (-r[1], r[0])):
                print("  %4d  %s" % (count, reason))
        times = step_times(argv[1])
        if times:
            print("Seconds by step:")
            for step, seconds in times:
                print("  %5d  %s" % (seconds, step))
            print("  %5d  in all" % sum(seconds for _, seconds in times))
        coverage = os.path.join(argv[1], "coverage", "summary.txt")
        if os.path.exists(coverage):
            with open(coverage) as f:
                sys.stdout.write(f.read().rstrip("\n") + "\n")
        print("%d passed, %d failed, %d skipped" % (
            tally.counts["passed"], tally.counts["failed"], tally.counts["skipped"]))
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
