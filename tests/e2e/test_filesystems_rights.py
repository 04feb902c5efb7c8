#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: what the users and groups may do with a replaced qr.bmp, as a
model over its inputs, on each of Linux's own file systems that keep modes
and ACLs (ext4, XFS, btrfs, tmpfs, an overlay; FAT, exFAT and NTFS keep
neither). Old pictures of every mode of MODES, owned by the runner, by
another user and by root, in the runner's group, another group of theirs
and one they are not in, with no ACL or one of ACLS (a named user, a named
group, a deny entry, a mask), in a folder with or without a default ACL,
replaced under each umask of UMASKS by root, by the owner and by other
users, who may write it or not: run as made-up numeric users and groups
(setpriv), with no account. The oracle asks the kernel, before and after
each run, what each principal of PRINCIPALS may do with qr.bmp (open it
for reading, for writing), and checks that each may do exactly what they
could before; only the members of a new owning group, where the runner
could not give the old one, may do less, never more. On ext4 the same on
the named new file's way (unnamed files refused, deny_tmpfile). A runner that may not
open the old picture for writing, tried before the run, is refused
("Unable to open file") with the old picture, its owner, group, mode and
ACL untouched and nothing left. The same, with strace --inject: the check
of the right to write refused (faccessat2 answering EPERM or ENOSYS), and
the owner, the mode or the ACL refused (fchown, fchmod, fsetxattr).
Environment: see harness.py."""

import fcntl
import os
import shutil
import signal
import subprocess

from harness import (DENY_TMPFILE, EXE, FAILURE, OLD_PICTURE, RUNNER, STOP_AT_FIRST_FAILURE,
                     ToolTestCase, expected_picture, main, mounted, run_in_slots,
                     strace_refusal)

TEXT = b"rights"
F_SETLEASE = getattr(fcntl, "F_SETLEASE", 1024)

# The principals, made-up ids with no account: (name, user, primary group,
# groups). A is the usual runner and owner; B shares A's second group GX; C
# and F are in GY, which A is not in; D is in A's own group GA; E is in no
# group of theirs.
GA, GX, GY, GE = 3001, 3002, 3003, 3005
PRINCIPALS = [
    ("A", 2001, GA, [GA, GX]),
    ("B", 2002, GX, [GX]),
    ("C", 2003, GY, [GY]),
    ("D", 2004, GA, [GA]),
    ("E", 2005, GE, [GE]),
    ("F", 2006, GY, [GY, GX]),
]
BY_NAME = {p[0]: p for p in PRINCIPALS}
ROOT = ("root", 0, 0, [0])

MODES = [0o600, 0o640, 0o644, 0o660, 0o664, 0o606, 0o444]
# Who owns the old picture: (label, user, group).
OWNERS = [
    ("A's, in A's own group", 2001, GA),
    ("A's, in another group of A's", 2001, GX),
    ("A's, in a group A is not in", 2001, GY),
    ("B's, in a group A is in", 2002, GX),
    ("root's", 0, 0),
]
# The old picture's ACL, as setfacl -m takes it after the mode is set (the
# mask then the union of the group class, unless given).
ACLS = [
    None,
    "u:2002:rw",               # a named user
    "g:3003:r",                # a named group
    "u:2004:---",              # a deny entry: D, in A's group
    "u:2002:rw,g:3003:rw,m::r",  # a mask below the entries
]
# The folder's default ACL, which a new file takes.
DEFAULT_ACLS = [None, "d:u:2005:rw,d:g:3003:rw"]
UMASKS = [0o000, 0o022, 0o077]
RUNNERS = [ROOT, BY_NAME["A"], BY_NAME["B"], BY_NAME["C"], BY_NAME["E"]]
SLOTS = 4  # cases run at once, each in a folder of its own


def as_principal(principal):
    """The command prefix that runs a program as `principal`, with no
    capability."""
    _, user, group, groups = principal
    if user == 0:
        return []
    return ["setpriv", "--reuid=%d" % user, "--regid=%d" % group,
            "--groups=" + ",".join(map(str, groups)), "--inh-caps=-all"]


# What a principal may do with the file "$0": opened for reading, for
# writing (appending: nothing is cut or written), each tried.
PROBE = ('r=-; w=-; true <"$0" 2>/dev/null && r=r; true >>"$0" 2>/dev/null && w=w; '
         'echo "$r$w"')


def rights(path):
    """What each principal may do with `path`, by the kernel: {name: "rw"}."""
    found = {}
    for principal in PRINCIPALS:
        done = subprocess.run(as_principal(principal) + ["sh", "-c", PROBE, path],
                              stdout=subprocess.PIPE, check=True)
        found[principal[0]] = done.stdout.decode().strip()
    return found


def may_write(principal, path):
    done = subprocess.run(as_principal(principal) + ["sh", "-c", 'true >>"$0"', path],
                          stderr=subprocess.DEVNULL)
    return done.returncode == 0


def metadata(path):
    """The owner, group, mode and ACL of `path`, as getfacl shows them."""
    status = os.stat(path)
    acl = subprocess.run(["getfacl", "-c", "-n", "-E", "-p", path], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=True).stdout.decode()
    return (status.st_uid, status.st_gid, status.st_mode & 0o7777, acl)


def less_or_equal(new, old):
    return all(c == "-" or c in old for c in new)


class Case:
    """One old picture, folder, umask and runner, and what was seen."""

    def __init__(self, label, mode, owner, group, acl, default_acl, umask, runner,
                 inject=None, refused=False, exact=True, named=False):
        self.label = label
        self.mode, self.owner, self.group, self.acl = mode, owner, group, acl
        self.default_acl, self.umask, self.runner, self.inject = default_acl, umask, runner, inject
        # refused: the run is refused although the runner may write the
        # old picture; exact: each principal keeps every right but where
        # the owning group changes (else: loses no more than that, gains
        # nothing)
        self.refused, self.exact = refused, exact
        self.named = named  # unnamed files refused: the named new file's way

    def describe(self):
        return "%s, %o %d:%d, ACL %s, default ACL %s, umask %03o, run by %s%s" % (
            self.label, self.mode, self.owner, self.group, self.acl or "none",
            self.default_acl or "none", self.umask, self.runner[0],
            ", " + " ".join(self.inject) if self.inject else "") + (
                ", a named new file" if self.named else "")


class Slot:
    """A folder of its own on the file system, with a copy of the tool."""

    def __init__(self, folder):
        self.home = folder
        os.mkdir(folder)
        os.chmod(folder, 0o777)
        self.exe = shutil.copyfile(EXE, os.path.join(folder, os.path.basename(EXE)))
        os.chmod(self.exe, 0o755)
        self.picture = os.path.join(folder, "qr.bmp")


def plant(slot, case):
    if os.path.lexists(slot.picture):
        os.remove(slot.picture)
    subprocess.run(["setfacl", "-b", "-k", slot.home], check=True)
    with open(slot.picture, "wb") as f:
        f.write(OLD_PICTURE)
    os.chown(slot.picture, case.owner, case.group)
    os.chmod(slot.picture, case.mode)
    if case.acl:
        subprocess.run(["setfacl", "-m", case.acl, slot.picture], check=True)
    if case.default_acl:
        subprocess.run(["setfacl", "-m", case.default_acl, slot.home], check=True)


def observe(slot, case, cwd):
    """Plants the case, runs it, and returns what was seen."""
    plant(slot, case)
    seen = {"writable": may_write(case.runner, slot.picture), "before": rights(slot.picture),
            "old": metadata(slot.picture)}
    command = ([DENY_TMPFILE] if case.named else []) + as_principal(case.runner) + RUNNER + [
        slot.exe, TEXT]
    if case.inject:
        command = ["strace", "-f", "-qq", "-o", os.devnull] + [
            a for call in case.inject for a in ("-e", "inject=" + call)] + command
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=lambda: os.umask(case.umask))
    seen["outcome"] = (done.returncode, done.stdout, done.stderr)
    with open(slot.picture, "rb") as f:
        seen["picture"] = f.read()
    seen["left"] = sorted(os.listdir(slot.home))
    seen["new"] = metadata(slot.picture)
    seen["after"] = rights(slot.picture)
    subprocess.run(["setfacl", "-b", "-k", slot.home], check=True)
    return seen


def observe_all(slots, cases, cwd):
    """Runs the cases in the slots, each busy with one at a time; returns
    what each case saw, in their order, or the exception that it raised,
    which the test judges in its own thread."""
    def observe_or_fail(slot, case):
        try:
            return observe(slot, case, cwd)
        except Exception as error:
            return error

    return run_in_slots(slots, cases, observe_or_fail)


def matrix_cases(offset):
    """Every old picture of MODES x OWNERS x ACLS, each with a runner,
    umask and default ACL that turn with `offset`, so that the file systems
    together run each picture by each runner."""
    cases = []
    i = 0
    for mode in MODES:
        for label, owner, group in OWNERS:
            for acl in ACLS:
                runner = RUNNERS[(i + offset) % len(RUNNERS)]
                umask = UMASKS[(i // len(RUNNERS) + offset) % len(UMASKS)]
                default_acl = DEFAULT_ACLS[(i // 3 + offset) % len(DEFAULT_ACLS)]
                cases.append(Case(label, mode, owner, group, acl, default_acl, umask, runner))
                i += 1
    return cases


# The cases that the issue names, on every file system as well.
NAMED_CASES = [
    # chmod 600 and a named user's entry, replaced by the owner
    Case("a private picture with a named user", 0o600, 2001, GA, "u:2002:rw", None, 0o022,
         BY_NAME["A"]),
    # a deny entry for a member of the picture's group
    Case("a deny entry", 0o640, 2001, GA, "u:2004:---", None, 0o022, BY_NAME["A"]),
    # a folder's default ACL that would let a named user read
    Case("a default ACL of the folder", 0o640, 2001, GA, None, "d:u:2005:r", 0o022,
         BY_NAME["A"]),
    # an owner not in the picture's group
    Case("an owner not in the picture's group", 0o640, 2001, GY, None, None, 0o022,
         BY_NAME["A"]),
    Case("an owner not in the picture's group, others may write", 0o606, 2001, GY, None, None,
         0o022, BY_NAME["A"]),
    Case("an owner not in the picture's group, beside a named group", 0o644, 2001, GY,
         "g:3002:r", None, 0o022, BY_NAME["A"]),
    Case("an owner not in the picture's group, beside a group's deny entry", 0o644, 2001, GY,
         "g:3005:---", None, 0o022, BY_NAME["A"]),
    # under an empty mask the kernel passes over the named entries
    Case("a group's deny entry under an empty mask", 0o606, 2001, GA, "g:3003:---", None, 0o022,
         BY_NAME["E"]),
]


def expected_owner(case):
    """The owner and group that the new picture has: the old ones given by
    root, the group by a runner in it; else the runner's."""
    _, user, group, groups = case.runner
    if user == 0:
        return case.owner, case.group, False
    return (case.owner if user == case.owner else user,
            case.group if case.group in groups else group, case.group not in groups)


class RightsMatrix(ToolTestCase):
    """The rights model on each file system."""

    def check(self, kind, cases):
        # All at once, or where the first failure ends the run, a few at a
        # time, each few judged before the next runs.
        few = SLOTS if STOP_AT_FIRST_FAILURE else len(cases)
        with mounted(self, kind) as folder:
            slots = [Slot(os.path.join(folder, "slot%d" % i)) for i in range(SLOTS)]
            for start in range(0, len(cases), few):
                some = cases[start:start + few]
                for case, what in zip(some, observe_all(slots, some, self.cwd)):
                    with self.subTest(case.describe()):
                        if isinstance(what, Exception):
                            raise what
                        self.judge(case, what)

    def judge(self, case, seen):
        exe = os.path.basename(EXE)
        self.assertEqual(seen["left"], sorted([exe, "qr.bmp"]))
        self.assertEqual(os.listdir(self.cwd), [])
        if not seen["writable"] or case.refused:
            self.assertEqual(seen["outcome"], (FAILURE, b"Unable to open file", b""))
            self.assertEqual(seen["picture"], OLD_PICTURE)
            self.assertEqual(seen["new"], seen["old"])
            self.assertEqual(seen["after"], seen["before"])
            return
        self.assertEqual(seen["outcome"], (0, b"", b""))
        self.assertEqual(seen["picture"], expected_picture(TEXT))
        owner, group, moved = expected_owner(case)
        if case.inject and any(call.startswith("fchown") for call in case.inject):
            owner, group, moved = 0, 0, (case.owner, case.group) != (0, 0)
        self.assertEqual(seen["new"][:2], (owner, group))
        if (owner, group) == (case.owner, case.group) and case.exact:
            # The same owner and group: the same mode and ACL entries, as
            # getfacl shows them.
            self.assertEqual(seen["new"][2:], seen["old"][2:])
        for name, user, _, groups in PRINCIPALS:
            before, after = seen["before"][name], seen["after"][name]
            self.assertTrue(less_or_equal(after, before),
                            "%s may now %s where they could %s" % (name, after, before))
            # Only the members of a new owning group (and, where the file
            # system takes no ACL, whoever mode bits cannot tell apart)
            # may lose.
            may_lose = not case.exact or (moved and group in groups and user != owner)
            if not may_lose:
                self.assertEqual(after, before, "%s may now %s where they could %s"
                                 % (name, after, before))

    def test_ext4(self):
        self.check("ext4", NAMED_CASES + matrix_cases(0))

    def test_xfs(self):
        self.check("xfs", NAMED_CASES + matrix_cases(1))

    def test_btrfs(self):
        self.check("btrfs", NAMED_CASES + matrix_cases(2))

    def test_tmpfs(self):
        self.check("tmpfs", NAMED_CASES + matrix_cases(3))

    def test_overlay(self):
        self.check("overlay", NAMED_CASES + matrix_cases(4))

    def test_ext4_named_new_file(self):
        # Where there are no unnamed files (NFS, FUSE), the named new file
        # keeps the same rights: unnamed files refused (deny_tmpfile).
        if not DENY_TMPFILE:
            self.skipTest("needs QRBMP_DENY_TMPFILE, deny_tmpfile")
        cases = NAMED_CASES + matrix_cases(2)
        for case in cases:
            case.named = True
        self.check("ext4", cases)


def injected_cases():
    """The check of the right to write, the owner, the mode and the ACL
    refused, on old pictures of each mode of MODES."""
    cases = []
    for mode in MODES:
        for check in ("faccessat2:error=EPERM", "faccessat2:error=ENOSYS"):
            for label, owner, group in OWNERS:
                for runner in (BY_NAME["A"], BY_NAME["B"], BY_NAME["E"]):
                    cases.append(Case("the write check refused: " + label, mode, owner, group,
                                      None, None, 0o022, runner, [check]))
            cases.append(Case("the write check refused, an ACL that denies", mode | 0o066, 2001,
                              GA, "u:2005:---,u:2002:r", None, 0o022, BY_NAME["E"], [check]))
            cases.append(Case("the write check refused, an ACL that denies", mode | 0o066, 2001,
                              GA, "u:2005:---,u:2002:r", None, 0o022, BY_NAME["B"], [check]))
        # root cannot give the owner or the group: the new picture is root's
        for acl in (None, "u:2002:rw"):
            cases.append(Case("the owner and group cannot be given", mode, 2001, GY, acl, None,
                              0o022, ROOT, ["fchown:error=EPERM"]))
        # no ACL can be set: refused where the old picture has one
        cases.append(Case("an ACL cannot be set (EOPNOTSUPP)", mode, 2001, GA, "g:3003:r", None,
                          0o022, BY_NAME["A"], ["fsetxattr:error=EOPNOTSUPP"], refused=True))
        cases.append(Case("an ACL cannot be set (EPERM)", mode, 2001, GA, "u:2004:---", None,
                          0o022, ROOT, ["fsetxattr:error=EPERM"], refused=True))
        # ... and where the old one has none but the group cannot be kept,
        # bits that open it to no one more
        cases.append(Case("an ACL cannot be set, the group not kept", mode, 2001, GY, None, None,
                          0o022, BY_NAME["A"], ["fsetxattr:error=EOPNOTSUPP"], exact=False))
        cases.append(Case("an ACL cannot be set, the owner not kept", mode | 0o022, 2002, GX,
                          None, None, 0o022, BY_NAME["A"], ["fsetxattr:error=EOPNOTSUPP"],
                          exact=False))
        # a mode that cannot be set, in a folder whose default ACL the new
        # file takes: kept where the new file's bits (the owner's, and
        # write, less the umask) open it to no one more, else refused
        created = ((mode & 0o700) | 0o200) & ~0o022
        cases.append(Case("the mode cannot be set", mode, 2001, GA, None, "d:u:2005:rw", 0o022,
                          BY_NAME["A"], ["fchmod:error=EPERM"], refused=created & ~mode != 0,
                          exact=False))
    # the old ACL read (lgetxattr: its size, then its bytes) where it
    # changes meanwhile or cannot be read, on a 640 picture with a deny
    # entry; a picture gone for a moment between the steps; the folder's
    # ACL that the new file takes, which cannot be dropped
    for label, call, refused in [
            ("the old ACL cannot be read", "lgetxattr:error=EPERM", True),
            ("the old ACL grown since its size was asked", "lgetxattr:error=ERANGE:when=2", False),
            ("the old ACL gone since its size was asked", "lgetxattr:error=ENODATA:when=2", False),
            ("the old ACL's file system gone since", "lgetxattr:error=EOPNOTSUPP:when=2", False),
            ("the old ACL's bytes cannot be read", "lgetxattr:error=EIO:when=2", True),
            ("the old ACL changing at every look", "lgetxattr:error=ERANGE:when=2+2", True),
            ("the old ACL too short to be one", "lgetxattr:retval=2:when=2", True),
            ("the old ACL not whole entries", "lgetxattr:retval=13:when=2", True),
            ("the old picture gone for a moment", "lgetxattr:error=ENOENT:when=1", False),
            # as fusefat shows a picture renamed over by another run
            ("the old picture gone for more than ten looks", "lgetxattr:error=ENOENT:when=1..15",
             False),
            ("the old picture gone at every look", "lgetxattr:error=ENOENT", True)]:
        cases.append(Case(label, 0o640, 2001, GA, "u:2004:---", None, 0o022, BY_NAME["A"],
                          [call], refused=refused))
    for default_acl in (None, "d:u:2005:rw"):
        cases.append(Case("the folder's ACL cannot be dropped", 0o640, 2001, GA, None,
                          default_acl, 0o022, BY_NAME["A"], ["fremovexattr:error=EPERM"],
                          refused=default_acl is not None))
    for answer, refused in [("EOPNOTSUPP", False), ("EIO", True)]:
        cases.append(Case("the folder's ACL cannot be dropped nor asked for", 0o640, 2001, GA,
                          None, None, 0o022, BY_NAME["A"],
                          ["fremovexattr:error=EPERM", "fgetxattr:error=" + answer],
                          refused=refused))
    # an old ACL that has to be rewritten for another group, and cannot be
    # set
    cases.append(Case("an ACL cannot be set, the group not kept", 0o640, 2001, GY, "u:2002:rw",
                      None, 0o022, BY_NAME["A"], ["fsetxattr:error=EOPNOTSUPP"], refused=True))
    return cases


class InjectedRefusals(ToolTestCase):
    """The rights model with system calls refused, on ext4."""

    def test_refused_calls(self):
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        RightsMatrix.check(self, "ext4", injected_cases())

    judge = RightsMatrix.judge

    def test_a_leased_picture(self):
        # A read lease of another process's on the old picture makes the
        # open for writing that stands in for a refused check answer
        # EWOULDBLOCK: a plain open would wait for the lease to be broken,
        # and then write; so does the run, without the wait.
        refusal = strace_refusal()
        if refusal:
            self.skipTest(refusal)
        previous = signal.signal(signal.SIGIO, signal.SIG_IGN)  # the lease's break, told
        self.addCleanup(signal.signal, signal.SIGIO, previous)
        with mounted(self, "ext4") as folder:
            slot = Slot(os.path.join(folder, "slot"))
            plant(slot, Case("leased", 0o644, 0, 0, None, None, 0o022, ROOT))
            with open(slot.picture, "rb") as held:
                fcntl.fcntl(held.fileno(), F_SETLEASE, fcntl.F_RDLCK)
                command = ["strace", "-f", "-qq", "-o", os.devnull, "-e",
                           "inject=faccessat2:error=EPERM"] + RUNNER + [slot.exe, TEXT]
                done = subprocess.run(command, cwd=self.cwd, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
            with open(slot.picture, "rb") as f:
                self.assertEqual(f.read(), expected_picture(TEXT))
            self.assertEqual(sorted(os.listdir(slot.home)), sorted([os.path.basename(EXE),
                                                                    "qr.bmp"]))


if __name__ == "__main__":
    main(build="linux")
