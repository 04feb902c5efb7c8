# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Runs a test file's unittest cases as unittest.main does, and counts each
case on its own: every subtest, passed, failed or skipped (with its reason),
and a test without subtests as one case. Where QRBMP_JUNIT_DIR names a
folder, the cases go there as a JUnit report, NAME.cases.xml, NAME being
QRBMP_TEST_NAME (the CTest entry, set where the tests are registered) or
else the file's name; scripts/lib/verdict.py adds those reports up. It is
the project's one writer of JUnit reports: GoogleTest and CTest write
their own.

The exit status is 0 when no case failed and at least one passed,
SKIPPED (77, CTest's SKIP_RETURN_CODE for these tests) when every case was
skipped, and 1 when one failed or none ran. With QRBMP_STOP_AT_FIRST_FAILURE=1
(scripts/lib/mutants.py sets it, where one failure decides) the run ends at
the first case that fails, its subtests included: the cases after it are not
run, and not counted."""

import os
import sys
import time
import unittest
import xml.etree.ElementTree as ET

SKIPPED = 77
CASES = ".cases.xml"  # the end of a report's name
STOP_AT_FIRST_FAILURE = "QRBMP_STOP_AT_FIRST_FAILURE"


class CaseResult(unittest.TextTestResult):
    """A text result that also keeps each case: (test id, outcome, text,
    seconds), outcome one of "passed", "failed", "skipped"."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.cases = []
        self.with_subtests = set()
        self.started = {}
        # unittest's own failfast stops at a skipped subtest too, which
        # would leave the cases after it unrun: failfast is turned on at
        # the first failure instead, which ends the test (subTest raises
        # for it) and the run.
        self.stop_at_first_failure = os.environ.get(STOP_AT_FIRST_FAILURE) == "1"

    def failed(self):
        if self.stop_at_first_failure:
            self.failfast = True
            self.stop()

    def startTest(self, test):
        super().startTest(test)
        self.started[test.id()] = time.monotonic()

    def seconds(self, test):
        owner = getattr(test, "test_case", test)
        return time.monotonic() - self.started.get(owner.id(), time.monotonic())

    def case(self, test, outcome, text=""):
        self.cases.append((test.id(), outcome, text, self.seconds(test)))

    def addSuccess(self, test):
        super().addSuccess(test)
        # A test with subtests is counted by them; it counts on its own only
        # where it fails outside them.
        if test.id() not in self.with_subtests:
            self.case(test, "passed")

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        self.with_subtests.add(test.id())
        if err is None:
            self.case(subtest, "passed")
        else:
            self.case(subtest, "failed", self._exc_info_to_string(err, test))
            self.failed()

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.case(test, "failed", self._exc_info_to_string(err, test))
        self.failed()

    def addError(self, test, err):
        super().addError(test, err)
        self.case(test, "failed", self._exc_info_to_string(err, test))
        self.failed()

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        if hasattr(test, "test_case"):  # a skip inside a subtest
            self.with_subtests.add(test.test_case.id())
        self.case(test, "skipped", reason)

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self.case(test, "passed")

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self.case(test, "failed", "passed, although it is marked as an expected failure")
        self.failed()


def write_report(path, suite, cases):
    """Writes the cases as a JUnit report at `path`, whole or not at all."""
    counts = {outcome: sum(1 for c in cases if c[1] == outcome)
              for outcome in ("passed", "failed", "skipped")}
    root = ET.Element("testsuites")
    element = ET.SubElement(root, "testsuite", name=suite, tests=str(len(cases)),
                            failures=str(counts["failed"]), errors="0",
                            skipped=str(counts["skipped"]))
    for test_id, outcome, text, seconds in cases:
        # The id is module.Class.method, then a subtest's description.
        head, _, tail = test_id.partition(" ")
        classname, _, name = head.rpartition(".")
        classname = suite + "." + classname.rpartition(".")[2]
        case = ET.SubElement(element, "testcase", classname=classname,
                             name=(name + " " + tail).strip(), time="%.3f" % seconds)
        if outcome == "failed":
            ET.SubElement(case, "failure",
                          message=text.strip().splitlines()[-1] if text.strip() else "").text = text
        elif outcome == "skipped":
            ET.SubElement(case, "skipped", message=text)
    partial = path + ".part"
    ET.ElementTree(root).write(partial, encoding="utf-8", xml_declaration=True)
    os.replace(partial, path)


def main(argv=None, module="__main__", loader=None):
    """unittest.main(argv=argv, module=module, verbosity=2) that counts the
    cases, writes their report and ends with the status above."""
    name = os.environ.get("QRBMP_TEST_NAME") or os.path.splitext(
        os.path.basename(sys.argv[0]))[0]
    runner = unittest.TextTestRunner(resultclass=CaseResult, verbosity=2)
    program = unittest.main(module=module, argv=argv, testRunner=runner, exit=False,
                            testLoader=loader or unittest.defaultTestLoader)
    cases = program.result.cases
    folder = os.environ.get("QRBMP_JUNIT_DIR")
    if folder:
        os.makedirs(folder, exist_ok=True)
        write_report(os.path.join(folder, name + CASES), name, cases)
    outcomes = [c[1] for c in cases]
    if "failed" in outcomes or not program.result.wasSuccessful():
        sys.exit(1)
    if "passed" not in outcomes:
        print("no case ran: every case was skipped" if outcomes else "no case ran",
              file=sys.stderr)
        sys.exit(SKIPPED if outcomes else 1)
    sys.exit(0)
