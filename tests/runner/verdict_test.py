#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The count behind the verdict of scripts/test.sh: case_report.py reports
each case of a test file, subtests and skips included, with the exit status
that CTest reads, command_case.py a script's check, and
scripts/lib/verdict.py adds the reports up, each case once.

    verdict_test.py --verdict scripts/lib/verdict.py
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import xml.etree.ElementTree as ET

import case_report

VERDICT = None
HERE = os.path.dirname(os.path.abspath(__file__))

# A test file with every kind of case: a failure after a skipped subtest, a
# test counted by its subtests, a whole test skipped.
MIXED = """
    class Mixed(unittest.TestCase):
        def test_subtests(self):
            for i in range(4):
                with self.subTest(i=i):
                    if i == 1:
                        self.skipTest("one needs what is missing")
                    self.assertNotEqual(i, 3, "three fails")

        def test_passes(self):
            pass

        def test_skipped(self):
            self.skipTest("needs another machine")

        def test_counted_by_its_subtests(self):
            for label in "ab":
                with self.subTest(label):
                    pass
"""

ALL_SKIPPED = """
    class Skipped(unittest.TestCase):
        def test_one(self):
            self.skipTest("not here")

        def test_two(self):
            for i in range(2):
                with self.subTest(i=i):
                    self.skipTest("not here either")
"""


class Reports(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qrbmp-reports-")
        self.addCleanup(shutil.rmtree, self.folder)

    def run_cases(self, body, name, **environment):
        """Runs a test file of `body` through case_report, with the further
        `environment`; returns its exit status and its cases as
        {name: (outcome, text)}."""
        path = os.path.join(self.folder, name + ".py")
        with open(path, "w") as f:
            f.write("import sys, unittest\nsys.path.insert(0, %r)\nimport case_report\n" % HERE)
            f.write(textwrap.dedent(body))
            f.write("\ncase_report.main()\n")
        env = dict(os.environ, QRBMP_JUNIT_DIR=self.folder, QRBMP_TEST_NAME=name)
        env.pop(case_report.STOP_AT_FIRST_FAILURE, None)
        env.update(environment)
        run = subprocess.run([sys.executable, path], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        cases = {}
        for case in ET.parse(os.path.join(self.folder, name + ".cases.xml")).iter("testcase"):
            failure, skipped = case.find("failure"), case.find("skipped")
            if failure is not None:
                cases[case.get("name")] = ("failed", failure.text)
            elif skipped is not None:
                cases[case.get("name")] = ("skipped", skipped.get("message"))
            else:
                cases[case.get("name")] = ("passed", None)
        return run.returncode, cases

    def count(self, folder=None):
        run = subprocess.run([sys.executable, VERDICT, "count", folder or self.folder],
                             stdout=subprocess.PIPE, check=True)
        return [int(n) for n in run.stdout.split()[:3]]

    def test_each_case_and_subtest_is_reported_once(self):
        status, cases = self.run_cases(MIXED, "mixed")
        self.assertEqual(status, 1)
        self.assertEqual({n: c[0] for n, c in cases.items()}, {
            "test_subtests (i=0)": "passed",
            "test_subtests (i=1)": "skipped",
            "test_subtests (i=2)": "passed",
            "test_subtests (i=3)": "failed",
            "test_passes": "passed",
            "test_skipped": "skipped",
            "test_counted_by_its_subtests [a]": "passed",
            "test_counted_by_its_subtests [b]": "passed",
        })
        self.assertEqual(cases["test_subtests (i=1)"][1], "one needs what is missing")
        self.assertIn("three fails", cases["test_subtests (i=3)"][1])
        self.assertEqual(self.count(), [5, 1, 2])

    def test_the_run_stops_at_its_first_failure_where_asked(self):
        # As the planted faults run their rows' tests: the subtest that
        # fails is the last case, and no later one runs, in its test or
        # another. Without the variable, every case runs (above).
        body = MIXED.replace("self.assertNotEqual(i, 3,", "self.assertNotEqual(i, 2,") + """
        def test_then_another(self):
            pass
"""
        status, cases = self.run_cases(body, "first", **{case_report.STOP_AT_FIRST_FAILURE: "1"})
        self.assertEqual(status, 1)
        # unittest runs the methods in name order: test_subtests fails
        # after the others but test_then_another have run.
        self.assertEqual({n: c[0] for n, c in cases.items()}, {
            "test_counted_by_its_subtests [a]": "passed",
            "test_counted_by_its_subtests [b]": "passed",
            "test_passes": "passed",
            "test_skipped": "skipped",
            "test_subtests (i=0)": "passed",
            "test_subtests (i=1)": "skipped",
            "test_subtests (i=2)": "failed",
        })
        status, cases = self.run_cases(body, "every", **{case_report.STOP_AT_FIRST_FAILURE: "0"})
        self.assertEqual((status, len(cases)), (1, 9))

    def test_every_case_skipped_is_a_skip_for_ctest(self):
        status, cases = self.run_cases(ALL_SKIPPED, "skipped")
        self.assertEqual(status, case_report.SKIPPED)
        self.assertEqual(sorted(c[0] for c in cases.values()), ["skipped"] * 3)

    def write_ctest_report(self, entries):
        """A report as ctest --output-junit writes it, of (name, status)."""
        suite = ET.Element("testsuite")
        for name, status in entries:
            case = ET.SubElement(suite, "testcase", name=name, classname=name, status=status)
            if status == "fail":
                ET.SubElement(case, "failure", message="")
            elif status == "notrun":
                ET.SubElement(case, "skipped", message="SKIP_RETURN_CODE=77")
        ET.ElementTree(suite).write(os.path.join(self.folder, "tests.xml"))

    def test_an_entry_with_a_report_counts_as_its_cases(self):
        self.run_cases(MIXED, "mixed")
        self.run_cases(ALL_SKIPPED, "skipped")
        self.write_ctest_report([("mixed", "fail"), ("skipped", "notrun"), ("Unit.Test", "run")])
        self.assertEqual(self.count(), [6, 1, 5])

    def test_an_entry_failing_outside_its_cases_counts_one_failure(self):
        status, _ = self.run_cases("""
            class Passes(unittest.TestCase):
                def test_passes(self):
                    pass
        """, "crashed")
        self.assertEqual(status, 0)
        # The test command failed after its cases passed (a crash, a timeout).
        self.write_ctest_report([("crashed", "fail")])
        self.assertEqual(self.count(), [1, 1, 0])

    def test_a_report_that_names_no_entry_is_a_failure(self):
        # Registered without its name, the test's cases and its entry would
        # both count.
        self.run_cases(ALL_SKIPPED, "test_file")
        self.write_ctest_report([("e2e_file", "notrun")])
        self.assertEqual(self.count(), [0, 1, 4])

    def test_a_report_cut_off_is_a_failure(self):
        with open(os.path.join(self.folder, "cut.cases.xml"), "w") as f:
            f.write("<testsuites><testsuite name='cut'><testcase name='a'/>")
        self.assertEqual(self.count(), [0, 1, 0])

    def test_the_verdict_lists_each_skip_reason_with_its_count(self):
        self.run_cases(ALL_SKIPPED, "skipped")
        run = subprocess.run([sys.executable, VERDICT, "verdict", self.folder],
                             stdout=subprocess.PIPE, check=True, text=True)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[-1], "0 passed, 0 failed, 3 skipped")
        self.assertEqual([line.split(None, 1) for line in lines[1:-1]],
                         [["2", "not here either"], ["1", "not here"]])

    def test_the_coverage_summary_comes_just_before_the_verdict(self):
        self.run_cases(ALL_SKIPPED, "skipped")
        os.mkdir(os.path.join(self.folder, "coverage"))
        with open(os.path.join(self.folder, "coverage", "summary.txt"), "w") as f:
            f.write("lines: 91.0 %\nbranches: 80.5 %\n")
        run = subprocess.run([sys.executable, VERDICT, "verdict", self.folder],
                             stdout=subprocess.PIPE, check=True, text=True)
        self.assertEqual(run.stdout.splitlines()[-3:],
                         ["lines: 91.0 %", "branches: 80.5 %", "0 passed, 0 failed, 3 skipped"])

    def test_the_verdict_gives_each_step_its_seconds_in_the_order_they_ran(self):
        for name, seconds, ended in [("late", 7, 2000), ("early", 30, 1000), ("mid", 5, 1500)]:
            folder = os.path.join(self.folder, name)
            os.mkdir(folder)
            self.run_cases(ALL_SKIPPED, "cases")
            os.rename(os.path.join(self.folder, "cases.cases.xml"),
                      os.path.join(folder, "cases.cases.xml"))
            with open(os.path.join(folder, "status"), "w") as f:
                f.write("0\n")
            with open(os.path.join(folder, "seconds"), "w") as f:
                f.write("%d\n" % seconds)
            os.utime(os.path.join(folder, "seconds"), (ended, ended))
        run = subprocess.run([sys.executable, VERDICT, "verdict", self.folder],
                             stdout=subprocess.PIPE, check=True, text=True)
        lines = run.stdout.splitlines()
        start = lines.index("Seconds by step:")
        self.assertEqual([line.split() for line in lines[start + 1:start + 5]],
                         [["30", "early"], ["5", "mid"], ["7", "late"], ["42", "in", "all"]])
        self.assertEqual(lines[-1], "0 passed, 0 failed, 9 skipped")

    def test_a_googletest_skip_is_listed_with_its_message(self):
        # The entry's own report, as --gtest_output=xml writes it, says why.
        self.write_ctest_report([("Unit.Skips", "notrun")])
        with open(os.path.join(self.folder, "Unit.Skips.cases.xml"), "w") as f:
            f.write('<testsuites><testsuite name="Unit"><testcase name="Skips" status="run" '
                    'result="skipped" classname="Unit"><skipped message="unit_test.cpp:12&#x0A;'
                    'no large pages here"/></testcase></testsuite></testsuites>')
        run = subprocess.run([sys.executable, VERDICT, "verdict", self.folder],
                             stdout=subprocess.PIPE, check=True, text=True)
        self.assertEqual(run.stdout.splitlines()[-2:],
                         ["     1  no large pages here", "0 passed, 0 failed, 1 skipped"])

    def step(self, status, body=None):
        """A step's folder below this test's, with its status and, with
        `body`, the cases of a test file of it."""
        folder = os.path.join(self.folder, "step")
        os.mkdir(folder)
        if body is not None:
            self.run_cases(body, "cases")
            os.rename(os.path.join(self.folder, "cases.cases.xml"),
                      os.path.join(folder, "cases.cases.xml"))
        with open(os.path.join(folder, "status"), "w") as f:
            f.write("%d\n" % status)
        return folder

    def test_a_step_counts_one_failure_more_where_its_cases_do_not_show_it(self):
        passes = """
            class Passes(unittest.TestCase):
                def test_passes(self):
                    pass
        """
        for label, status, body, counts in [
                ("failed without a failed case", 2, passes, [1, 1, 0]),
                ("ran no case", 0, None, [0, 1, 0]),
                ("failed with a failed case", 1, MIXED, [5, 1, 2]),
                ("passed", 0, passes, [1, 0, 0])]:
            with self.subTest(label):
                folder = self.step(status, body)
                self.assertEqual(self.count(folder), counts)
                self.assertEqual(self.count(), counts)
                shutil.rmtree(folder)

    def test_a_command_is_a_case(self):
        command_case = os.path.join(HERE, "command_case.py")
        env = dict(os.environ, QRBMP_JUNIT_DIR=self.folder)
        for name, command, status in [("passes", ["true"], 0),
                                      ("fails", ["sh", "-c", "echo why; exit 3"], 3)]:
            run = subprocess.run([sys.executable, command_case, "checks", name] + command,
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(run.returncode, status)
        self.assertEqual(self.count(), [1, 1, 0])
        run = subprocess.run([sys.executable, VERDICT, "verdict", self.folder],
                             stdout=subprocess.PIPE, check=True, text=True)
        self.assertIn("test_command [fails]", run.stdout)


def main():
    global VERDICT
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--verdict", required=True)
    options, rest = parser.parse_known_args()
    VERDICT = options.verdict
    case_report.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
