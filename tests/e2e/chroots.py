# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""What the tests that run the Linux tool in a bare chroot share: what the
executable needs to start there, the chroot command, and what the folder
holds. In the coverage build (scripts/coverage.sh sets
QRBMP_COVERAGE_COUNTS) a run in a chroot writes its counts inside it, where
the tests find them as a file they did not expect: such a run is started
with the counts sent to one folder there (environment), and the tests move
them out (collect_counts) before they look at the folder."""

import os
import re
import shutil
import subprocess
import tempfile

from harness import FAILURE

COUNTS = os.environ.get("QRBMP_COVERAGE_COUNTS")
COUNTS_IN_CHROOT = ".coverage-counts"


def environment(base=None):
    """The environment to start the tool with in a chroot: `base` (this
    process's environment by default), with gcov's counts sent to
    /.coverage-counts in the coverage build."""
    env = dict(os.environ if base is None else base)
    if COUNTS:
        env["GCOV_PREFIX"] = "/" + COUNTS_IN_CHROOT
        env["GCOV_PREFIX_STRIP"] = os.environ.get("GCOV_PREFIX_STRIP", "0")
    return env


def collect_counts(root):
    """Moves the counts that runs in the chroot `root` wrote out of it, into
    a folder of their own in QRBMP_COVERAGE_COUNTS with a copy of the notes
    that each belongs to, where gcovr adds them up; nothing outside the
    coverage build."""
    written = os.path.join(root, COUNTS_IN_CHROOT)
    if not COUNTS or not os.path.isdir(written):
        return
    kept = tempfile.mkdtemp(prefix="chroot-", dir=COUNTS)
    for folder, _, files in os.walk(written):
        for name in files:
            relative = os.path.relpath(os.path.join(folder, name), written)
            notes = os.path.join(COUNTS, relative[:-len(".gcda")] + ".gcno")
            os.makedirs(os.path.dirname(os.path.join(kept, relative)), exist_ok=True)
            shutil.move(os.path.join(folder, name), os.path.join(kept, relative))
            if os.path.exists(notes):
                shutil.copy(notes, os.path.join(kept, relative[:-len(".gcda")] + ".gcno"))
    shutil.rmtree(written)


def elf_machine(path):
    """The ELF machine number of the file at `path`, or None when it is not
    ELF."""
    with open(path, "rb") as f:
        header = f.read(20)
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    return int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")


def loaded_files(exe):
    """The absolute paths of what the system loads to start `exe`: its
    program interpreter and the libraries ldd lists; nothing for a static
    executable."""
    segments = subprocess.run(["readelf", "-lW", exe], check=True, stdout=subprocess.PIPE,
                              universal_newlines=True).stdout
    interpreter = re.search(r"\[Requesting program interpreter: (\S+)\]", segments)
    if not interpreter:
        return []
    listed = subprocess.run(["ldd", exe], check=True, stdout=subprocess.PIPE,
                            universal_newlines=True).stdout
    paths = {interpreter.group(1)}
    for line in listed.splitlines():
        found = re.match(r"\s*(?:\S+ => )?(/\S+) \(0x[0-9a-f]+\)$", line)
        if found:
            paths.add(found.group(1))
    return sorted(paths)


def copy_loaded_files(exe, root):
    """Copies what `exe` needs to start into the chroot `root`, each at its
    own path."""
    for path in loaded_files(exe):
        copy = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy(path, copy)


def tree(root):
    """Every path under `root`, relative to it, with "/" after a folder and
    "-> target" after a symbolic link."""
    entries = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                entries.append("%s -> %s" % (relative, os.readlink(path)))
            elif os.path.isdir(path):
                entries.append(relative + "/")
            else:
                entries.append(relative)
    return sorted(entries)


def chroot_command(test, root, exe, cwd="/"):
    """The command that runs a program in the chroot `root`: unshare with
    --root as root, else in a user namespace of its own; tried with the tool
    (`exe`, its path in the chroot) and no text, which ends with status 255
    and says nothing. Skips `test`, with the reasons, where neither may be
    had."""
    ways = ([[]] if os.geteuid() == 0 else []) + [["--user", "--map-root-user"]]
    refusals = []
    for way in ways:
        command = ["unshare"] + way + ["--root", root]
        probe = subprocess.run(command + ["--wd", cwd, exe], env=environment(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        collect_counts(root)
        if (probe.returncode, probe.stdout, probe.stderr) == (FAILURE, b"", b""):
            return command
        refusals.append("%s: status %d, %s" % (
            " ".join(command[:-2]), probe.returncode,
            (probe.stderr or probe.stdout).decode(errors="replace").strip()))
    test.skipTest("cannot run the tool in a chroot here: " + "; ".join(refusals))
