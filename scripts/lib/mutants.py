#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Plants each fault of tests/planted_faults.toml in a scratch copy of the
commit and runs the tests its row names; fails when a fault is not caught.
scripts/mutants.sh runs this, after installing what the tests need.

The scratch copies ("lanes") live in the work folder, one a build each,
and are kept between runs: each run makes their files those of the commit
again (rewriting only the files that differ, so that the build redoes only
what changed), builds each lane once, takes the outcome of the rows' tests
on the commit as it stands (all must pass, or a row cannot show anything)
and then, fault by fault: plants it, rebuilds, runs the row's tests until
the first that fails and puts the file back. Lanes run side by side, the
lanes of a build taking its rows in turn as each is free, those whose tests
took longest in the reports below first, so that no lane is left with the
long ones at the end. Each row is then one case (a subtest), reported by
tests/runner/case_report.py (into QRBMP_JUNIT_DIR, as
planted-faults.cases.xml, where that is set).

The outcome on the commit comes from CTest's reports of a run of the same
commit where --baseline names them (scripts/test.sh passes those of its
Linux and Windows steps, and of the release's presets, when its work tree
is that commit unchanged); the tests that they do not hold, the lane runs
on the commit before it plants anything. A release binary's lane, built
afresh for each fault, is not built beforehand where the reports hold all
its rows' tests.

    mutants.py --root CHECKOUT --work FOLDER [--jobs N] [--only REGEX]
               [--baseline-of COMMIT --baseline BUILD=FOLDER...]
"""

import argparse
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import threading
import time
import tomllib
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tests", "runner"))
import case_report  # noqa: E402 - tests/runner/case_report.py
import verdict  # noqa: E402 - scripts/lib/verdict.py, beside this file

TABLE = "tests/planted_faults.toml"
# "linux" is the preset tests, "windows" windows-tests under Wine, and
# "linux-MACHINE" a Linux release binary's preset (cmake/linux-machines.txt),
# its tests under qemu-user for another machine.
BUILDS = ("linux", "windows")
RELEASE_BUILD = re.compile(r"^linux-[a-z0-9_]+$")
# A planted fault may make a test hang; ctest ends it after this long and
# counts it as failed.
TEST_TIMEOUT = 300


def ctest_outcomes(folder):
    """{test name: ("passed", "failed" or "skipped", seconds)} from CTest's
    JUnit reports (ctest --output-junit) in `folder`, not those of the cases
    beside them (NAME.cases.xml)."""
    outcomes = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".xml") or name.endswith(verdict.CASES):
            continue
        try:
            root = ET.parse(os.path.join(folder, name)).getroot()
        except ET.ParseError:
            continue
        for case in root.iter("testcase"):
            try:
                seconds = float(case.get("time") or 0)
            except ValueError:
                seconds = 0.0
            outcomes[case.get("name")] = (verdict.outcome(case)[0], seconds)
    return outcomes


class Row:
    def __init__(self, entry, number):
        where = "row %d of %s" % (number, TABLE)
        known = {"id", "promise", "build", "file", "search", "replace", "tests", "change"}
        unknown = set(entry) - known
        if unknown:
            raise ValueError("%s: unknown keys %s" % (where, ", ".join(sorted(unknown))))
        for key in ("id", "promise", "build", "file", "tests"):
            if not isinstance(entry.get(key), str) or not entry[key]:
                raise ValueError("%s: %s must be a string" % (where, key))
        self.id = entry["id"]
        self.promise = entry["promise"]
        self.build = entry["build"]
        self.file = entry["file"]
        self.tests = entry["tests"]
        if self.build not in BUILDS and not RELEASE_BUILD.match(self.build):
            raise ValueError("%s: build must be one of %s, or linux-MACHINE"
                             % (where, ", ".join(BUILDS)))
        if ("search" in entry) == ("change" in entry):
            raise ValueError("%s: give either search and replace, or [[fault.change]] tables"
                             % where)
        changes = entry.get("change", [{"search": entry.get("search"),
                                        "replace": entry.get("replace")}])
        self.changes = []
        for change in changes:
            if not isinstance(change.get("search"), str) or not change["search"] or \
                    not isinstance(change.get("replace"), str) or set(change) - {"search",
                                                                               "replace"}:
                raise ValueError("%s: each change needs a search text and a replacement"
                                 % where)
            self.changes.append((change["search"], change["replace"]))

    def planted(self, text):
        """`text` with the changes made, or raises ValueError when a search
        text is not there exactly once."""
        for i, (search, replace) in enumerate(self.changes):
            found = text.count(search)
            if found != 1:
                raise ValueError("search text %d of %d found %d times in %s: %r" % (
                    i + 1, len(self.changes), found, self.file, search[:80]))
            text = text.replace(search, replace)
        return text


def load_rows(text):
    table = tomllib.loads(text)
    if set(table) != {"fault"}:
        raise ValueError("%s holds [[fault]] tables only" % TABLE)
    rows = [Row(entry, i + 1) for i, entry in enumerate(table["fault"])]
    ids = [row.id for row in rows]
    twice = sorted({i for i in ids if ids.count(i) > 1})
    if twice:
        raise ValueError("%s: ids used twice: %s" % (TABLE, ", ".join(twice)))
    return rows


class Outcome:
    """One row's case: `kind` None (caught), "failure" (a fault not caught)
    or "error" (a row or a lane that shows nothing)."""

    def __init__(self, name, kind, message, details, seconds):
        self.name, self.kind, self.message = name, kind, message
        self.details, self.seconds = details, seconds


class Rows:
    """A build's rows, which its lanes take one at a time."""

    def __init__(self, rows, seconds):
        # The longest first, by the seconds that the reports give their
        # tests on the commit (those of a row whose tests stop at the first
        # failing case are at most that).
        self.all = rows
        self.waiting = sorted(rows, key=lambda row: -sum(
            took for name, took in seconds.items() if re.search(row.tests, name)))
        self.lock = threading.Lock()
        self.why_not = None  # why a lane could not take them, the last said

    def next(self):
        with self.lock:
            return self.waiting.pop(0) if self.waiting else None


class Lane:
    """A scratch copy of the commit, built for one build, and the rows that
    it takes from its build's share."""

    def __init__(self, args, build, number, rows, files, jobs, report):
        self.args, self.build, self.share, self.files = args, build, rows, files
        self.rows = rows.all
        self.jobs, self.report = jobs, report
        self.name = "%s-%d" % (build, number)
        self.folder = os.path.join(args.work, self.name)
        self.logs = os.path.join(args.work, "logs", self.name)
        if build == "linux":
            self.binary = os.path.join(self.folder, "build-tests")
        elif RELEASE_BUILD.match(build):
            self.binary = os.path.join(self.folder, "build-" + build)
        else:
            self.binary = os.path.join(self.folder, "build-windows", "qrbmp")
        self.outcomes = []

    def environment(self, keep_wine_servers=True):
        env = dict(os.environ)
        # The reports of this lane's runs are its own; the suite counts only
        # the one that this script writes.
        env["QRBMP_JUNIT_DIR"] = os.path.join(self.logs, "junit")
        # One failing case decides a row: the Python tests stop there
        # (tests/runner/case_report.py), and ctest at the first test that
        # fails (--stop-on-failure, below).
        env[case_report.STOP_AT_FIRST_FAILURE] = "1"
        # The Wine servers, and the prefix of the user nobody, which takes
        # Wine seconds to make, are kept while the lane runs its rows
        # (tests/runner/wine_server.py, and wine_servers below).
        env["QRBMP_WINE_SERVERS_KEPT"] = "1" if keep_wine_servers else "0"
        return env

    def wine_servers(self, action, log):
        """Starts or ends the Wine servers of a Windows lane (ctest's fixture
        "wine"), which its rows' tests then run under without starting
        their own: the lane's first start makes nobody's prefix, and its
        last end removes it."""
        return self.run(["ctest", "--test-dir", self.binary, "-R", "^wine_server_%s$" % action],
                        log, keep_wine_servers=action == "start")

    def run(self, command, log, keep_wine_servers=True):
        """Runs `command` in the scratch copy with its output in the log file
        `log` (in the lane's log folder); returns its status."""
        with open(os.path.join(self.logs, log), "wb") as out:
            return subprocess.run(command, cwd=self.folder, stdout=out, stderr=subprocess.STDOUT,
                                  env=self.environment(keep_wine_servers)).returncode

    def log_tail(self, log, lines=30):
        with open(os.path.join(self.logs, log), "rb") as f:
            return b"\n".join(f.read().splitlines()[-lines:]).decode(errors="replace")

    def sync(self):
        """Makes the scratch copy's files those of the commit, leaving the
        build folders (build*/ at the top) and every file that is already
        the same alone."""
        os.makedirs(self.folder, exist_ok=True)
        for folder, dirs, names in os.walk(self.folder, topdown=True):
            if folder == self.folder:
                dirs[:] = [d for d in dirs if not d.startswith("build")]
            for name in names:
                path = os.path.join(folder, name)
                if os.path.relpath(path, self.folder) not in self.files:
                    os.remove(path)
        for name, (data, mode) in self.files.items():
            self.write(name, data, mode)

    def write(self, name, data, mode=None):
        path = os.path.join(self.folder, name)
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    return
        except FileNotFoundError:
            os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(path, mode)

    def build_all(self, log, fresh=False):
        # A fault in a CMake file may change what only a first configure
        # reads (a toolchain file's *_INIT flags): such a build is
        # configured afresh.
        if fresh:
            cache = os.path.join(self.binary, "CMakeCache.txt")
            if os.path.exists(cache):
                os.remove(cache)
        if self.build == "linux":
            if not os.path.exists(os.path.join(self.binary, "CMakeCache.txt")):
                status = self.run(["cmake", "--preset", "tests", "-DQRBMP_BENCH=OFF"], log)
                if status != 0:
                    return status
            return self.run(["cmake", "--build", self.binary, "-j", str(self.jobs)], log)
        if RELEASE_BUILD.match(self.build):
            # Made afresh each time, as scripts/build-release.sh makes it: a
            # fault in the toolchain (its compiler, its musl) takes effect
            # only in a new build folder, libqrencode's included.
            shutil.rmtree(self.binary, ignore_errors=True)
            machine = self.build[len("linux-"):]
            return self.run(["bash", "-c", 'source scripts/lib/lib.sh && prepare_musl "$1" && '
                             'configure "linux-$1" -DQRBMP_QRENCODE_TARBALL="$QRENCODE_TARBALL" '
                             '&& JOBS=$2 build "linux-$1"', "bash", machine,
                             str(self.jobs)], log)
        return self.run(["bash", "scripts/build-windows.sh", "--tests"], log)

    def listed(self, regex):
        """The names of the tests that `regex` selects, without those that
        ctest adds to run them (the Wine servers' fixtures)."""
        run = subprocess.run(["ctest", "--test-dir", self.binary, "-N", "-R", regex, "-FA", ".*"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             env=self.environment())
        return [name.decode() for name in re.findall(rb"Test +#\d+: (\S+)", run.stdout)]

    def cleanups(self):
        """The names of the tests that end a fixture (the Wine servers'
        wine_server_stop), which ctest leaves unrun when it stops at a
        failure."""
        run = subprocess.run(["ctest", "--test-dir", self.binary, "--show-only=json-v1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=self.environment())
        try:
            tests = json.loads(run.stdout)["tests"]
        except (ValueError, KeyError):
            return []
        return [test["name"] for test in tests
                if any(p.get("name") == "FIXTURES_CLEANUP" for p in test.get("properties", []))]

    def run_tests(self, regex, log, stop_on_failure=False):
        """Runs the tests that `regex` selects, with stop_on_failure up to
        the first that fails (and then the fixtures' cleanups); returns
        (status, failed, passed, skipped), each list of names from ctest's
        JUnit report, or raises RuntimeError when they did not run."""
        junit = os.path.join(self.logs, "junit")
        os.makedirs(junit, exist_ok=True)
        for name in os.listdir(junit):
            os.remove(os.path.join(junit, name))
        options = ["-R", regex, "-j", str(self.jobs), "--timeout", str(TEST_TIMEOUT),
                   "--output-on-failure"]
        if self.build == "windows":
            options += ["-FA", "^wine$"]  # the lane's own servers (wine_servers)
        # Both builds' tests run by ctest alone, which sets their
        # environment; the Windows lane's Wine servers are its own.
        report = os.path.join(junit, "tests.xml")
        if stop_on_failure:
            options.append("--stop-on-failure")
        status = self.run(["ctest", "--test-dir", self.binary, "--output-junit", report] + options,
                          log)
        cleanups = (self.cleanups() if stop_on_failure and status != 0 and self.build != "windows"
                    else [])
        if cleanups:
            self.run(["ctest", "--test-dir", self.binary, "-R", "^(%s)$" % "|".join(
                re.escape(name) for name in cleanups)], log + ".cleanup")
        try:
            cases = list(ET.parse(report).getroot().iter("testcase"))
        except (OSError, ET.ParseError):
            raise RuntimeError("the tests did not run (status %d)" % status)
        failed, passed, skipped = [], [], []
        for case in cases:
            {"failed": failed, "passed": passed,
             "skipped": skipped}[verdict.outcome(case)[0]].append(case.get("name"))
        if status != 0 and not failed:
            raise RuntimeError("the tests did not run to the end (status %d)" % status)
        return status, failed, passed, skipped

    def work(self):
        os.makedirs(self.logs, exist_ok=True)
        started = time.monotonic()
        try:
            self.sync()
        except OSError as error:
            self.lane_error(started, "the scratch copy could not be made: %s" % error, "")
            return
        # The rows' tests' outcomes on the commit as it stands, by name: a
        # test that fails there would count as catching any fault.
        self.baseline = {name: outcome for name, (outcome, _) in
                         self.args.baseline.get(self.build, {}).items()}
        # A release binary's lane is built afresh for each fault: where the
        # reports hold every row's tests, it is not built for nothing now.
        # (Python's expressions read ctest's the same way for these.)
        if RELEASE_BUILD.match(self.build) and all(
                any(re.search(row.tests, name) for name in self.baseline) for row in self.rows):
            self.report(self, None, "ready", "the outcomes of its rows' tests on the commit "
                        "from the reports of a run of it")
            self.plant_each()
            return
        if self.build_all("build.log") != 0:
            self.lane_error(started, "the commit does not build in the scratch copy",
                            self.log_tail("build.log"))
            return
        if self.build == "windows" and self.wine_servers("start", "wine_server_start.log") != 0:
            self.lane_error(started, "the Wine servers do not start",
                            self.log_tail("wine_server_start.log"))
            self.wine_servers("stop", "wine_server_stop.log")
            return
        # Those the reports do not hold run here. They are named one by
        # one: ctest's expressions take no more than nine groups, and with
        # more it selects nothing.
        everything = sorted({name for row in self.rows for name in self.listed(row.tests)})
        missing = [name for name in everything if name not in self.baseline]
        skipped = []
        if missing:
            names = "^(%s)$" % "|".join(re.sub(r"([][^$.*+?()|\\])", r"\\\1", name)
                                        for name in missing)
            try:
                status, failed, passed, skipped = self.run_tests(names, "baseline.log")
            except RuntimeError as error:
                self.lane_error(started, str(error), self.log_tail("baseline.log"))
                return
            if not set(missing) <= set(passed + skipped + failed):
                self.lane_error(started, "ctest ran %s of the tests %s"
                                % (", ".join(passed + skipped + failed) or "none",
                                   ", ".join(missing)), self.log_tail("baseline.log"))
                return
            for names, outcome in ((failed, "failed"), (passed, "passed"), (skipped, "skipped")):
                self.baseline.update((name, outcome) for name in names)
        failing = [name for name in everything if self.baseline.get(name) == "failed"]
        self.report(self, None, "ERROR" if failing else "ready", "%d tests of its rows on the "
                    "commit: %d from the reports of a run of it, %d run here (%.0f s)%s%s" % (
                        len(everything), len(everything) - len(missing), len(missing),
                        time.monotonic() - started,
                        "; failing: " + ", ".join(failing) if failing else "",
                        "; skipped: " + ", ".join(skipped) if skipped else ""))
        self.plant_each()

    def plant_each(self):
        """The rows of the build, one at a time, while any is left; then the
        Wine servers' last end, which removes what they kept."""
        while True:
            row = self.share.next()
            if row is None:
                break
            self.plant(row)
        if self.build == "windows":
            self.wine_servers("stop", "wine_server_stop.log")

    def lane_error(self, started, message, details):
        """The lane takes no row: another lane of the build may, and those
        that none takes are errors, with this as the reason."""
        self.report(self, None, "ERROR", "%s (%.0f s)\n%s" % (
            message, time.monotonic() - started, details))
        self.share.why_not = ("not tried: %s in scratch copy %s" % (message, self.name), details)

    def plant(self, row):
        started = time.monotonic()
        log = row.id + ".log"
        original, mode = self.files.get(row.file, (None, None))

        def done(kind, message, details=""):
            self.add(Outcome(row.id, kind, message, details, time.monotonic() - started))

        if original is None:
            return done("error", "wrong row: %s is not in the commit" % row.file)
        try:
            planted = row.planted(original.decode()).encode()
        except ValueError as error:
            return done("error", "wrong row: %s" % error)
        fresh = row.file.startswith("cmake/")
        try:
            self.write(row.file, planted)
            if self.build_all(log, fresh) != 0:
                return done("error", "not a valid fault: the build fails with it",
                            self.log_tail(log))
            mine = self.listed(row.tests)
            if not mine:
                return done("error", "wrong row: no test matches %s" % row.tests)
            unknown = [name for name in mine if name not in self.baseline]
            if unknown:
                return done("error", "no outcome of %s on the commit as it stands"
                            % ", ".join(unknown))
            failing = [name for name in mine if self.baseline[name] == "failed"]
            if failing:
                return done("error", "not tried: the tests fail on the commit as it stands: "
                            + ", ".join(failing))
            try:
                status, failed, passed, skipped = self.run_tests(row.tests, log,
                                                                 stop_on_failure=True)
            except RuntimeError as error:
                return done("error", str(error), self.log_tail(log))
            summary = "failed: %s; passed: %s; skipped: %s" % tuple(
                ", ".join(names) or "none" for names in (failed, passed, skipped))
            others = [name for name in failed if name not in mine]
            if others:
                # A fixture that failed (a Wine server that would not start)
                # shows nothing about the fault.
                return done("error", "the tests could not run: %s failed" % ", ".join(others),
                            self.log_tail(log, 60))
            if self.build == "windows" and "***Timeout" in self.log_tail(log, 10**6):
                # A test that the fault made hang may leave Wine programs
                # behind: the next row gets fresh servers.
                self.wine_servers("stop", log + ".wine-stop")
                self.wine_servers("start", log + ".wine-start")
            if failed:
                return done(None, "caught by " + ", ".join(failed), summary)
            return done("failure", "not caught: " + summary, self.log_tail(log, 60))
        finally:
            self.write(row.file, original, mode)
            if fresh:
                # The next row's build starts from the commit's configuration.
                self.build_all(log + ".restored", fresh)

    def add(self, outcome):
        self.outcomes.append(outcome)
        verdict = {None: "caught", "failure": "MISSED", "error": "ERROR"}[outcome.kind]
        details = outcome.details if outcome.kind is not None else ""
        self.report(self, outcome.name, verdict, "%s (%.0f s)\n%s" % (
            outcome.message, outcome.seconds, details))


def commit_files(root):
    """The files of the checkout's commit (HEAD), from git archive, as
    {path: (bytes, mode)}, and the commit's name."""
    commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                            stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    archive = subprocess.run(["git", "-C", root, "archive", "--format=tar", "HEAD"],
                             stdout=subprocess.PIPE, check=True).stdout
    files = {}
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        for member in tar.getmembers():
            if member.isfile():
                files[member.name] = (tar.extractfile(member).read(), member.mode & 0o777)
            elif member.issym():
                raise ValueError("the commit holds a symbolic link, %s, which this script "
                                 "does not copy" % member.name)
    return files, commit


OUTCOMES = []  # (build, Outcome), one a row, for PlantedFaults


class PlantedFaults(unittest.TestCase):
    def test_each_fault_is_caught(self):
        for build, o in OUTCOMES:
            with self.subTest(o.name, build=build):
                if o.kind == "failure":
                    self.fail("%s\n%s" % (o.message, o.details))
                if o.kind == "error":
                    self.fail("error: %s\n%s" % (o.message, o.details))


def lane_counts(rows, jobs):
    """How many lanes each build gets for `jobs` processors: a Windows lane
    for every six (its Wine tests keep several busy), a Linux lane for every
    four left; at least one each, two Linux lanes where there are two
    processors or more (the Linux rows are the most, and a lane waits on its
    tests' mounts and virtual machine much of the time), and no more than
    there are rows."""
    counts = {}
    windows = sum(r.build == "windows" for r in rows)
    linux = sum(r.build == "linux" for r in rows)
    if windows:
        counts["windows"] = max(1, min(windows, jobs // 6))
    if linux:
        left = (jobs - 3 * counts.get("windows", 0)) // 4
        counts["linux"] = max(1, min(linux, max(left, min(jobs, 2))))
    # A release binary's rows are few: one lane each.
    for build in sorted({r.build for r in rows if RELEASE_BUILD.match(r.build)}):
        counts[build] = 1
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True, help="the checkout whose commit is tried")
    parser.add_argument("--work", required=True, help="the folder of the scratch copies")
    # The processors this process may use (taskset), as nproc counts them.
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--only", help="the rows whose ids match this regular expression")
    parser.add_argument("--baseline", action="append", default=[], metavar="BUILD=FOLDER",
                        help="CTest's reports of BUILD's tests on the commit, in FOLDER")
    parser.add_argument("--baseline-of", metavar="COMMIT",
                        help="the commit that the --baseline reports are of; they are used "
                        "only where it is the one whose faults are planted")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)

    files, commit = commit_files(args.root)
    baselines = {}
    if args.baseline:
        head = subprocess.run(["git", "-C", args.root, "rev-parse", "HEAD"],
                              stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        if args.baseline_of != head:
            print("The reports given are not of commit %s: the rows' tests run on it here"
                  % commit, flush=True)
        else:
            for given in args.baseline:
                build, _, folder = given.partition("=")
                if os.path.isdir(folder):
                    baselines.setdefault(build, {}).update(ctest_outcomes(folder))
    args.baseline = baselines
    if TABLE not in files:
        sys.exit("the commit has no %s" % TABLE)
    rows = load_rows(files[TABLE][0].decode())
    if args.only:
        rows = [row for row in rows if re.search(args.only, row.id)]
        if not rows:
            sys.exit("no row's id matches %s" % args.only)

    counts = lane_counts(rows, args.jobs)
    lane_count = sum(counts.values())
    lock = threading.Lock()
    started = time.monotonic()

    def report(lane, name, verdict, message):
        """Prints one line for a row (or, with no name, for a scratch copy),
        and what follows the message's first line indented below it."""
        first, _, rest = message.strip().partition("\n")
        with lock:
            print("%-7s %-9s %4.0f s  %s%s" % (verdict, lane.name, time.monotonic() - started,
                                               name + ": " if name else "", first), flush=True)
            if rest.strip():
                print("        " + rest.strip().replace("\n", "\n        "), flush=True)

    lanes = []
    shares = {}
    for build, count in counts.items():
        seconds = {name: took for name, (_, took) in args.baseline.get(build, {}).items()}
        shares[build] = share = Rows([row for row in rows if row.build == build], seconds)
        for number in range(count):
            # The processors of the lanes that run side by side, shared out.
            jobs = max(1, args.jobs // lane_count)
            lanes.append(Lane(args, build, number + 1, share, files, jobs, report))
    print("Planting %d faults of %s (commit %s) in %d scratch copies under %s" % (
        len(rows), TABLE, commit, len(lanes), args.work), flush=True)

    threads = [threading.Thread(target=lane.work) for lane in lanes]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    seconds = time.monotonic() - started

    outcomes = [o for lane in lanes for o in lane.outcomes]
    caught = sum(o.kind is None for o in outcomes)
    missed = sum(o.kind == "failure" for o in outcomes)
    errors = sum(o.kind == "error" for o in outcomes)
    print("Planted faults: %d caught, %d missed, %d errors (wrong rows, invalid faults, lanes "
          "that could not run), in %.0f s; logs in %s" % (caught, missed, errors, seconds,
                                                          os.path.join(args.work, "logs")))
    OUTCOMES.extend((lane.build, o) for lane in lanes for o in lane.outcomes)
    tried = {o.name for o in outcomes}
    for row in rows:
        if row.id not in tried:
            message, details = shares[row.build].why_not or ("never tried", "")
            OUTCOMES.append((row.build, Outcome(row.id, "error", message, details, 0.0)))
    os.environ.setdefault("QRBMP_TEST_NAME", "planted-faults")
    case_report.main(argv=[sys.argv[0]], module="__main__")


if __name__ == "__main__":
    main()
