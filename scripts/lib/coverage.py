# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Reads gcovr's JSON report of src/ and holds it against the list of what
no test can take (tests/coverage_unreached.toml): fails, naming each, when a
line or branch is untaken and not listed, or listed and taken, or listed
with a line whose text is not the one given (the code moved: the entry must
follow it). Writes the one-line summary.

    python3 scripts/lib/coverage.py --root ROOT --json coverage.json \\
        --unreached tests/coverage_unreached.toml --summary summary.txt

An entry of the list names a line (file, line, its code with the
indentation left out) and, with `branch`, one branch of it, counted from 0
as gcov numbers them; without it, the line itself, which leaves all of its
branches untaken too. `reason` says why no test takes it.
"""

import argparse
import json
import os
import sys
import tomllib


def untaken(report):
    """The untaken lines and branches of the report: {(file, line, branch
    or None)}, and the totals (lines, lines taken, branches, branches
    taken)."""
    found = set()
    lines = lines_taken = branches = branches_taken = 0
    for entry in report["files"]:
        for line in entry["lines"]:
            if line.get("gcovr/noncode"):
                continue
            number = line["line_number"]
            lines += 1
            if line["count"] > 0:
                lines_taken += 1
            else:
                found.add((entry["file"], number, None))
            for index, branch in enumerate(line["branches"]):
                branches += 1
                if branch["count"] > 0:
                    branches_taken += 1
                elif line["count"] > 0:
                    found.add((entry["file"], number, index))
    return found, (lines, lines_taken, branches, branches_taken)


def code_at(root, file, number):
    with open(os.path.join(root, file), encoding="utf-8") as f:
        source = f.read().splitlines()
    return source[number - 1].strip() if 0 < number <= len(source) else None


def describe(key, code):
    file, number, branch = key
    what = "line" if branch is None else "branch %d" % branch
    return "%s:%d %s: %s" % (file, number, what, code)


def entry_text(key, code):
    """A list entry for `key`, for the maintainer to give its reason."""
    file, number, branch = key
    text = '[[unreached]]\nfile = "%s"\nline = %d\n' % (file, number)
    if branch is not None:
        text += "branch = %d\n" % branch
    return text + "code = %s\nreason = \"\"\n" % json.dumps(code)


def percent(part, whole):
    return "%.1f %%" % (100.0 * part / whole) if whole else "- %"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("--unreached", required=True)
    parser.add_argument("--summary", required=True)
    args = parser.parse_args()

    with open(args.json, encoding="utf-8") as f:
        report = json.load(f)
    with open(args.unreached, "rb") as f:
        listed_entries = tomllib.load(f).get("unreached", [])
    found, (lines, lines_taken, branches, branches_taken) = untaken(report)
    measured = {entry["file"] for entry in report["files"]}

    problems = []
    listed = set()
    for entry in listed_entries:
        key = (entry["file"], entry["line"], entry.get("branch"))
        if not entry.get("reason"):
            problems.append("listed without a reason: " + describe(key, entry["code"]))
        code = code_at(args.root, entry["file"], entry["line"])
        if code != entry["code"]:
            problems.append("listed, but the line holds other code now (%r): %s"
                            % (code, describe(key, entry["code"])))
        elif entry["file"] not in measured:
            problems.append("listed, but the file is not measured: " + describe(key, code))
        elif key in listed:
            problems.append("listed twice: " + describe(key, code))
        elif key not in found:
            problems.append("listed, but a test takes it now (drop the entry): "
                            + describe(key, code))
        listed.add(key)
    unlisted = sorted(found - listed, key=lambda k: (k[0], k[1], -1 if k[2] is None else k[2]))
    for key in unlisted:
        code = code_at(args.root, key[0], key[1])
        problems.append("untaken and not listed: %s\n%s" % (describe(key, code),
                                                            entry_text(key, code)))

    summary = "src/: lines %d of %d (%s), branches %d of %d (%s); untaken and listed: %d" % (
        lines_taken, lines, percent(lines_taken, lines), branches_taken, branches,
        percent(branches_taken, branches), len(found & listed))
    with open(args.summary, "w", encoding="utf-8") as f:
        f.write(summary + "\n")
    for problem in problems:
        print(problem, file=sys.stderr)
    print(summary)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
