#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The JUnit reports of a test run (build-reports/, one folder a step of
scripts/test.sh): writing a case into one, and adding them up.

    reports.py case REPORT SUITE NAME passed|failed|skipped [--output FILE]
                    [--message TEXT]
        adds one case to the report REPORT (made if missing); a failed
        case carries the end of FILE as its output, a skipped one TEXT as
        its reason.
    reports.py count FOLDER
        prints "PASSED FAILED SKIPPED REPORTS" for the reports below FOLDER.
    reports.py verdict FOLDER
        prints each failed case, each skip reason once with its count, and
        last "N passed, N failed, N skipped" for the reports below FOLDER.

A case is counted once. CTest's report (ctest --output-junit) names its
entries; an entry that wrote a report of its own cases beside it,
ENTRY.cases.xml (tests/case_report.py), counts as those cases and not also
as itself, and once more as a failure where it failed without a failing
case (a crash, a timeout, a status of its own). A report of cases beside
CTest's that names none of its entries counts as its cases and a failure.
A report that cannot be read counts as a failed case.
"""

import collections
import os
import sys
import xml.etree.ElementTree as ET

CASES = ".cases.xml"
OUTPUT_KEPT = 64 * 1024  # the end of a failed case's output that a report keeps


def outcome(case):
    """"passed", "failed" or "skipped", and the skip reason or failure
    message, of a <testcase>: CTest's status attribute or the usual
    <failure>, <error> and <skipped> children."""
    for tag in ("failure", "error"):
        found = case.find(tag)
        if found is not None:
            return "failed", found.get("message") or ""
    skipped = case.find("skipped")
    if skipped is not None or case.get("status") in ("notrun", "disabled"):
        reason = skipped.get("message", "") if skipped is not None else case.get("status")
        # CTest says only which status made it a skip; the test's output
        # says why: GoogleTest's message, on the line after "FILE:LINE:
        # Skipped", or else its last line.
        output = (case.findtext("system-out") or "").strip().splitlines()
        if reason.startswith("SKIP_") and output:
            why = [output[i + 1] for i in range(len(output) - 1)
                   if output[i].endswith(": Skipped") and output[i + 1].strip()]
            reason = (why[0] if why else output[-1]).strip()
        return "skipped", reason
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

    def read(self, path):
        """The <testcase>s of the report at `path`, or None (counted as a
        failure) where it cannot be read."""
        self.reports += 1
        try:
            return list(ET.parse(path).getroot().iter("testcase"))
        except (ET.ParseError, OSError) as error:
            self.counts["failed"] += 1
            self.failures.append("%s: unreadable report (%s)" % (path, error))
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
                    self.counts["failed"] += 1
                    self.failures.append("%s: %s failed outside its cases" %
                                         (label, entry.get("name")))
        for report in sorted(set(own.values()) - used):
            for case in self.read(os.path.join(folder, report)) or []:
                self.add(label, case)
            if entries_here:
                # Its entry, named otherwise, was counted as one case too.
                self.counts["failed"] += 1
                self.failures.append("%s: %s names no CTest entry beside it (is QRBMP_TEST_NAME "
                                     "set where the test is registered?)" % (label, report))

    def walk(self, top):
        for folder, _, files in sorted(os.walk(top)):
            self.folder(folder, files, os.path.relpath(folder, top))
        return self


def write_case(report, suite, name, result, output=None, message=""):
    if os.path.exists(report):
        root = ET.parse(report).getroot()
    else:
        root = ET.Element("testsuites")
    element = root.find("testsuite")
    if element is None:
        element = ET.SubElement(root, "testsuite", name=suite)
    case = ET.SubElement(element, "testcase", classname=suite, name=name)
    if result == "failed":
        text = ""
        if output:
            with open(output, "rb") as f:
                f.seek(max(0, os.path.getsize(output) - OUTPUT_KEPT))
                text = f.read().decode("utf-8", "replace")
        lines = text.strip().splitlines()
        ET.SubElement(case, "failure", message=message or (lines[-1] if lines else "")).text = text
    elif result == "skipped":
        ET.SubElement(case, "skipped", message=message)
    os.makedirs(os.path.dirname(os.path.abspath(report)), exist_ok=True)
    partial = report + ".part"
    ET.ElementTree(root).write(partial, encoding="utf-8", xml_declaration=True)
    os.replace(partial, report)


def main(argv):
    if len(argv) >= 5 and argv[0] == "case" and argv[4] in ("passed", "failed", "skipped"):
        report, suite, name, result = argv[1:5]
        options = dict(zip(argv[5::2], argv[6::2]))
        write_case(report, suite, name, result, options.get("--output"),
                   options.get("--message", ""))
        return 0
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
        print("%d passed, %d failed, %d skipped" % (
            tally.counts["passed"], tally.counts["failed"], tally.counts["skipped"]))
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
