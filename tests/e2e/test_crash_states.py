#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Linux: what a power cut leaves of a replaced picture, on each file system
and mount option, shown on every crash state of a replacing run.

One virtual machine (crash_states.py: Debian's kernel under qemu) replaces
the picture on each configuration's disk under dm-log-writes, which records
every write, flush and FUA that reaches the disk. Here the log is replayed
onto the disk as it stood when the old picture was in place, up to each
crash state that crash_states.crash_states() names; each state is mounted
(journal recovery happens at the mount; ext2, which has no journal, is
first repaired by e2fsck -fy, as a boot would), and qr.bmp must be the old
picture or the new one, byte for byte, with nothing else left in the
tool's folder, nor in the file system's top folder or its lost+found. On
ext2, which has no journal and orders none of its writes, e2fsck may leave
there an inode that no folder names, which must hold one of the two
pictures or the part of one that reached the disk, and may find qr.bmp
itself in no folder: then qr.bmp is missing and lost+found holds the old
or the new picture, whole (EXT2_HELD).
Each state is one case. PowerCuts is a coarser check: qemu killed at random moments after a
replace on every file system at once. Skipped, with the reason, where this
machine has no qemu, no kernel image with dm-log-writes (QRBMP_KERNEL_ROOT, see
crash_states.kernel_files), or may not mount the images (root, a mount
namespace of its own, loop devices). Environment: see harness.py."""

import collections
import concurrent.futures
import contextlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import crash_states
from harness import EXE, expected_picture, letters, main
from harness import _own_mount_namespace as own_mount_namespace

# The configurations: a name, the file system's kind (as mount -t names
# it), the mkfs command, the options of the guest's mount, and the image's
# size in MiB (the least that mkfs.xfs takes; small elsewhere, room for two
# version-40 pictures).
FILE_SYSTEMS = [
    ("ext4", "ext4", ["mkfs.ext4", "-q", "-F"], "", 64),
    ("ext4 noauto_da_alloc", "ext4", ["mkfs.ext4", "-q", "-F"], "noauto_da_alloc", 64),
    ("ext4 data=writeback", "ext4", ["mkfs.ext4", "-q", "-F"], "data=writeback", 64),
    ("ext2", "ext2", ["mkfs.ext2", "-q", "-F"], "", 64),
    ("xfs", "xfs", ["mkfs.xfs", "-q", "-f"], "", 300),
    ("btrfs", "btrfs", ["mkfs.btrfs", "-q", "-f"], "", 128),
]

# The pictures replaced: a name, the old picture's text and the new one's
# (letters only, which the guest's shell passes as they stand).
PICTURES = [
    ("version 1 replaced by version 40", b"old", letters(1273)),
    ("version 40 replaced by version 1", letters(1273, seed=5), b"new"),
]

# What a state holds on ext2 (outcome()) where e2fsck left a piece of a
# picture in lost+found beside a whole qr.bmp, or found qr.bmp itself, whole,
# in no folder and put it there.
FOUND_TOO = ", and a picture's bytes in lost+found"
IN_LOST_FOUND = ", whole, in lost+found, and no qr.bmp"
# What every state must hold on ext2, and on every other file system.
EXT2_HELD = ("old", "new", "old" + FOUND_TOO, "new" + FOUND_TOO, "old" + IN_LOST_FOUND,
             "new" + IN_LOST_FOUND)
HELD = ("old", "new")

LOG_SLICE_MIB = 192  # each configuration's part of the log disk


def configurations():
    for fs in FILE_SYSTEMS:
        for picture in PICTURES:
            yield fs, picture


# The start of the guest's /init: every command as busybox's, the modules
# loaded, the disks found by their serials (disk SERIAL names the device),
# the log disk waited for, and a failure told on the console.
GUEST_SETUP = [
    "#!/bin/busybox sh",
    "/bin/busybox --install -s /bin",
    "export PATH=/bin:/sbin LD_LIBRARY_PATH=/lib/x86_64-linux-gnu:/lib64 DM_DISABLE_UDEV=1",
    "mount -t proc proc /proc",
    "mount -t sysfs sysfs /sys",
    "mount -t devtmpfs devtmpfs /dev",
    "while read m; do insmod /modules/$m || echo \"QRBMP-FAIL insmod $m\"; done"
    " </modules/order",
    "disk() {",
    "  for d in /sys/block/vd*; do",
    "    [ \"$(cat $d/serial 2>/dev/null)\" = \"$1\" ] && echo /dev/${d##*/}",
    "  done",
    "}",
    "n=0",
    "while [ -z \"$(disk log)\" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done",
    "LOG=$(disk log)",
    "fail() { echo \"QRBMP-FAIL $*\"; }",
]


def guest_script(configs):
    """The guest's /init: loads the modules, then for each configuration puts
    log-writes over its data disk (the log in its slice of the log disk),
    mounts it, copies the tool in and writes the old picture, unmounts,
    flushes the disk and marks the log "old"; mounts again, replaces the
    picture, has another program fsync a file there (which commits the
    rename at once, where the file system journals it), unmounts, flushes
    and marks "new"; and powers the machine off.
    Each run's status is printed as "QRBMP-RUN NUMBER old|new STATUS"."""
    lines = GUEST_SETUP + [
        # configure NUMBER TYPE OPTIONS OLD NEW LOG_START LOG_SECTORS
        "configure() {",
        "  data=$(disk data$1) lw=/dev/mapper/lw$1",
        "  size=$(blockdev --getsz $data)",
        "  dmsetup create log$1 --table \"0 $7 linear $LOG $6\" || fail $1 log",
        "  dmsetup create lw$1 --table \"0 $size log-writes $data /dev/mapper/log$1\""
        " || fail $1 log-writes",
        "  options=${3:+-o $3}",
        "  mount -t $2 $options $lw /mnt || fail $1 mount",
        "  mkdir /mnt/app && cp /qrbmp /mnt/app/qrbmp && echo other >/mnt/other || fail $1 copy",
        "  (cd / && /mnt/app/qrbmp \"$4\"); echo \"QRBMP-RUN $1 old $?\"",
        "  umount /mnt || fail $1 umount",
        "  sync $lw && dmsetup message lw$1 0 mark old || fail $1 mark",
        "  mount -t $2 $options $lw /mnt || fail $1 mount",
        "  (cd / && /mnt/app/qrbmp \"$5\"); echo \"QRBMP-RUN $1 new $?\"",
        "  echo more >>/mnt/other && sync /mnt/other || fail $1 fsync",
        "  umount /mnt || fail $1 umount",
        "  sync $lw && dmsetup message lw$1 0 mark new || fail $1 mark",
        "  dmsetup remove lw$1 && dmsetup remove log$1 || fail $1 remove",
        "}",
    ]
    slice_sectors = LOG_SLICE_MIB << 20 >> 9
    for number, ((_, kind, _, options, _), (_, old, new)) in enumerate(configs):
        lines.append("configure %d %s '%s' '%s' '%s' %d %d" % (
            number, kind, options, old.decode(), new.decode(), number * slice_sectors,
            slice_sectors))
    lines += ["echo QRBMP-DONE", "poweroff -f"]
    return "\n".join(lines) + "\n"


def run_checked(command):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode(errors="replace").strip()


def outcome(image, kind, mount_point, old, new):
    """What the state in the file `image` holds: "old" or "new" where
    qr.bmp is that picture, whole, and nothing else is left; else what is
    wrong."""
    if kind == "ext2":
        status, said = run_checked(["e2fsck", "-fy", image])
        if status >= 4:
            return "e2fsck -fy could not repair it (status %d): %s" % (status, said[-200:])
    status, said = run_checked(["mount", "-t", kind, "-o", "loop", image, mount_point])
    if status != 0:
        return "it does not mount: " + said[-200:]
    try:
        top = sorted(os.listdir(mount_point))
        extra = [name for name in top if name not in ("app", "other", "lost+found")]
        found = []
        if "lost+found" in top:
            found = sorted(os.listdir(os.path.join(mount_point, "lost+found")))
        if found and kind != "ext2":
            extra.append("lost+found/" + ",".join(found))
        if extra:
            return "the top folder holds " + ", ".join(extra)
        # e2fsck puts an inode that no folder names in lost+found: on ext2,
        # which orders none of its writes, the unnamed new file, the old
        # picture unlinked by the rename, or qr.bmp itself where the
        # folder's entry was lost, as for any program's files. Each must be
        # one of the two pictures, or the part of one that reached the disk.
        whole = []
        for name in found:
            with open(os.path.join(mount_point, "lost+found", name), "rb") as f:
                held = f.read()
            if not any(picture.startswith(held) for picture in (old, new)):
                return "lost+found/%s holds %d bytes that are neither picture" % (name, len(held))
            whole += [which for which, picture in (("old", old), ("new", new)) if held == picture]
        if "app" not in top:
            return "no folder app"
        folder = os.path.join(mount_point, "app")
        names = sorted(os.listdir(folder))
        if names == ["qrbmp"] and whole:
            return whole[0] + IN_LOST_FOUND
        if names != ["qr.bmp", "qrbmp"]:
            return "the tool's folder holds " + ", ".join(names or ["nothing"])
        with open(os.path.join(folder, "qr.bmp"), "rb") as f:
            picture = f.read()
        suffix = FOUND_TOO if found else ""
        if picture == old:
            return "old" + suffix
        if picture == new:
            return "new" + suffix
        if not picture:
            return "qr.bmp is empty"
        if not picture.strip(b"\0"):
            return "qr.bmp holds %d zero bytes" % len(picture)
        return "qr.bmp holds %d bytes, neither picture" % len(picture)
    finally:
        unmount(mount_point)


def unmount(mount_point):
    """Unmounts `mount_point`, trying again for a while where it is busy: a
    process that another thread is starting holds the descriptors of this
    one (a file just read there) until it runs its program."""
    for _ in range(100):
        status, said = run_checked(["umount", mount_point])
        if status == 0:
            return
        time.sleep(0.05)
    raise AssertionError("umount %s: %s" % (mount_point, said))


def differences(replayed, disk, entries, sector_size, block=4096, most=8):
    """Where the file `replayed` differs from `disk`: the first `most`
    blocks that differ, each with the log's entries that wrote there; an
    empty list where they are the same. A block that a FUA write and
    another write between the same two flushes both wrote is left out: the
    log does not say which of them reached the disk last (the one is logged
    at its completion, the other at the next flush), and the replay takes
    the log's order."""
    stretch = {}
    flushes = 0
    for e in entries:
        flushes += bool(e.flags & crash_states.LOG_FLUSH)
        stretch[e.index] = flushes
    found = []
    with open(replayed, "rb") as a, open(disk, "rb") as b:
        at = 0
        while len(found) < most:
            x, y = a.read(1 << 20), b.read(1 << 20)
            if not x and not y:
                break
            if x != y:
                for i in range(0, max(len(x), len(y)), block):
                    if x[i:i + block] != y[i:i + block] and len(found) < most:
                        start = (at + i) // sector_size
                        end = start + block // sector_size
                        writers = [e for e in entries if e.is_write and e.sector < end
                                   and e.sector + e.sectors > start]
                        kinds = {}
                        for e in writers:
                            kinds.setdefault(stretch[e.index], set()).add(
                                bool(e.flags & crash_states.LOG_FUA))
                        if any(len(k) == 2 for k in kinds.values()):
                            continue
                        writers = ["%d %s" % (e.index, e.kind()) for e in writers]
                        found.append("byte %d (entries %s)" % (at + i, ", ".join(writers)))
            at += len(x)
    return found


class Replayed:
    """One configuration's outcome: each crash state's (label, what it
    holds), and whether the whole log replayed gives the disk as the
    guest left it."""

    def __init__(self):
        self.states = []
        self.unfaithful = None  # where the whole log replayed differs from the disk
        self.first = None  # what the state before the replacing run holds
        self.last = None  # and the state after it
        self.error = None


def replay(scratch, number, kind, data_image, blank_image, log_image, old, new):
    """Replays configuration `number`'s log (its slice of `log_image`) onto
    copies of `blank_image`, the disk as mkfs left it: up to the mark "old"
    for the disk as it stood before the replacing run, and from there each
    crash state; and the whole log, to compare with `data_image`, the disk as
    the guest left it."""
    result = Replayed()
    folder = os.path.join(scratch, "replay%d" % number)
    os.mkdir(folder)
    mount_point = os.path.join(folder, "mnt")
    os.mkdir(mount_point)
    start = os.path.join(folder, "start.img")
    entries, sector_size = crash_states.read_log(log_image, number * (LOG_SLICE_MIB << 20))
    marks = [e.index for e in entries if e.flags & crash_states.LOG_MARK and e.mark == "old"]
    if len(marks) != 1:
        result.error = "the log holds %d marks \"old\"" % len(marks)
        return result
    log_fd = os.open(log_image, os.O_RDONLY)
    try:
        crash_states.copy_sparse(blank_image, start)
        fd = os.open(start, os.O_WRONLY)
        try:
            for entry in entries[:marks[0]]:
                crash_states.apply(fd, log_fd, entry, sector_size)
        finally:
            os.close(fd)
        window = entries[marks[0] + 1:]
        everything = tuple(i for i, e in enumerate(window) if e.is_write)
        for number_of_state, (label, applied) in enumerate(crash_states.crash_states(window)):
            # A file of its own each time: a loop device may let go of the
            # last one a moment after its unmount.
            state = os.path.join(folder, "state%d.img" % number_of_state)
            crash_states.copy_sparse(start, state)
            fd = os.open(state, os.O_WRONLY)
            try:
                for index in applied:
                    crash_states.apply(fd, log_fd, window[index], sector_size)
            finally:
                os.close(fd)
            if applied == everything:
                result.unfaithful = differences(state, data_image, entries, sector_size)
            held = outcome(state, kind, mount_point, old, new)
            if not applied:
                result.first = held
            if applied == everything:
                result.last = held
            result.states.append((label, held))
            os.remove(state)
    finally:
        os.close(log_fd)
        with contextlib.suppress(OSError):
            os.remove(start)
    return result


class CrashStates(unittest.TestCase):
    """Every crash state of a replacing run, on each configuration."""

    @classmethod
    def setUpClass(cls):
        cls.why_not = None
        cls.results = {}
        cls.guest_runs = {}
        cls.scratch = None
        try:
            cls.prepare()
        except crash_states.Unavailable as why:
            cls.why_not = str(why)
        except BaseException:
            cls.tearDownClass()  # which unittest calls only after a setUpClass that passed
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.scratch:
            subprocess.run(["umount", "-R", "-l", cls.scratch], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def prepare(cls):
        why = own_mount_namespace()
        if why:
            raise crash_states.Unavailable("the states are mounted here: " + why)
        for tool in ("mount", "umount", "e2fsck", "mkfs.ext4", "mkfs.ext2", "mkfs.xfs",
                     "mkfs.btrfs"):
            if not shutil.which(tool):
                raise crash_states.Unavailable("no %s command" % tool)
        kernel, modules = crash_states.kernel_files()
        cls.scratch = tempfile.mkdtemp(prefix="qrbmp-crash-")
        # The images on a tmpfs of this mount namespace: nothing reaches a
        # disk, and the sparse images cost only what they hold.
        status, said = run_checked(["mount", "-t", "tmpfs", "-o", "size=8g", "qrbmp",
                                    cls.scratch])
        if status != 0:
            raise crash_states.Unavailable("mounting a tmpfs for the images: " + said)
        configs = list(configurations())
        drives = []
        for number, ((_, _, mkfs, _, mib), _) in enumerate(configs):
            blank = os.path.join(cls.scratch, "blank%d.img" % number)
            with open(blank, "wb") as f:
                f.truncate(mib << 20)
            status, said = run_checked(mkfs + [blank])
            if status != 0:
                raise AssertionError("%s failed: %s" % (" ".join(mkfs), said))
            data = os.path.join(cls.scratch, "data%d.img" % number)
            crash_states.copy_sparse(blank, data)
            drives.append((data, "data%d" % number))
        log = os.path.join(cls.scratch, "log.img")
        with open(log, "wb") as f:
            f.truncate(len(configs) * LOG_SLICE_MIB << 20)
        drives.append((log, "log"))
        initrd = os.path.join(cls.scratch, "initrd.cpio")
        crash_states.initramfs(initrd, guest_script(configs), EXE, modules)
        status, console = crash_states.boot(kernel, initrd, drives,
                                            os.path.join(cls.scratch, "console.log"))
        cls.console = console
        if status != 0 or "QRBMP-DONE" not in console or "QRBMP-FAIL" in console:
            raise AssertionError("the guest did not run through (qemu's status %s):\n%s"
                                 % (status, console[-3000:]))
        for number, run, status in re.findall(r"QRBMP-RUN (\d+) (old|new) (\d+)", console):
            cls.guest_runs[(int(number), run)] = int(status)

        def one(number):
            (_, kind, _, _, _), (_, old, new) = configs[number]
            return replay(cls.scratch, number, kind, drives[number][0],
                          os.path.join(cls.scratch, "blank%d.img" % number), log,
                          expected_picture(old), expected_picture(new))

        jobs = min(4, os.cpu_count() or 1)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            for number, result in enumerate(pool.map(one, range(len(configs)))):
                cls.results[number] = result

    def check_file_system(self, name):
        if self.why_not:
            self.skipTest(self.why_not)
        for number, ((fs_name, _, _, _, _), (picture_name, _, _)) in enumerate(configurations()):
            if fs_name != name:
                continue
            where = "%s, %s" % (fs_name, picture_name)
            result = self.results[number]
            with self.subTest(where, check="the guest's runs"):
                self.assertEqual((self.guest_runs.get((number, "old")),
                                  self.guest_runs.get((number, "new"))), (0, 0),
                                 "the guest's console:\n" + self.console)
            with self.subTest(where, check="the whole log replayed"):
                self.assertIsNone(result.error)
                self.assertEqual(result.unfaithful, [],
                                 "the whole log replayed is not the disk as the guest left it")
            if result.error:
                continue
            with self.subTest(where, check="the first and the last state"):
                self.assertEqual((result.first, result.last), ("old", "new"))
            print("%s: %d crash states: %s" % (where, len(result.states), ", ".join(
                "%d %s" % (n, held) for held, n in collections.Counter(
                    held for _, held in result.states).most_common())), file=sys.stderr)
            for label, held in result.states:
                with self.subTest(where, state=label):
                    if held not in (EXT2_HELD if name == "ext2" else HELD):
                        self.fail(held)

    def test_ext4(self):
        self.check_file_system("ext4")

    def test_ext4_noauto_da_alloc(self):
        self.check_file_system("ext4 noauto_da_alloc")

    def test_ext4_data_writeback(self):
        self.check_file_system("ext4 data=writeback")

    def test_ext2(self):
        self.check_file_system("ext2")

    def test_xfs(self):
        self.check_file_system("xfs")

    def test_btrfs(self):
        self.check_file_system("btrfs")


# The power cuts of PowerCuts: how many, and the longest time from the end
# of the runs to the cut.
POWER_CUTS = 6
CUT_WITHIN = 2.0


def power_cut_script(old, new):
    """The guest's /init for one power cut: on each file system's disk
    (FILE_SYSTEMS, in order) the tool writes the old picture, which is
    unmounted and flushed; then every disk is mounted again, the runs that
    replace the picture start at once, each followed by another program's
    fsync on its file system, and once all have ended the guest prints
    QRBMP-REPLACED and waits for the cut."""
    lines = GUEST_SETUP + [
        "prepare() {",
        "  data=$(disk data$1)",
        "  mkdir -p /m$1",
        "  mount -t $2 ${3:+-o $3} $data /m$1 || fail $1 mount",
        "  mkdir /m$1/app && cp /qrbmp /m$1/app/qrbmp && echo other >/m$1/other || fail $1 copy",
        "  (cd / && /m$1/app/qrbmp '%s'); echo \"QRBMP-RUN $1 old $?\"" % old.decode(),
        "  umount /m$1 && sync $data || fail $1 umount",
        "  mount -t $2 ${3:+-o $3} $data /m$1 || fail $1 mount",
        "}",
        "replace() {",
        "  (cd / && /m$1/app/qrbmp '%s'); echo \"QRBMP-RUN $1 new $?\"" % new.decode(),
        "  echo more >>/m$1/other && sync /m$1/other || fail $1 fsync",
        "}",
    ]
    for number, (_, kind, _, options, _) in enumerate(FILE_SYSTEMS):
        lines.append("prepare %d %s '%s'" % (number, kind, options))
    for number in range(len(FILE_SYSTEMS)):
        lines.append("replace %d &" % number)
    lines += ["wait", "echo QRBMP-REPLACED", "sleep 600", "poweroff -f"]
    return "\n".join(lines) + "\n"


class PowerCuts(unittest.TestCase):
    """The coarser check: the guest replaces a version-1 picture by a
    version-40 one on every file system at once, and qemu is killed at a
    random moment (from a fixed seed) up to CUT_WITHIN seconds after the
    runs and the other program's fsync ended, POWER_CUTS times; each disk
    is then mounted here, as after a power cut, and must hold the old
    picture or the new one, whole, with nothing else left. A cut loses what
    the guest's kernel held in memory; what it had sent to its disks is
    kept whole, in order (qemu has written it to the images)."""

    def test_power_cuts(self):
        why = own_mount_namespace()
        if why:
            self.skipTest("the disks are mounted here: " + why)
        try:
            kernel, modules = crash_states.kernel_files()
        except crash_states.Unavailable as reason:
            self.skipTest(str(reason))
        _, old_text, new_text = PICTURES[0]
        old, new = expected_picture(old_text), expected_picture(new_text)
        scratch = tempfile.mkdtemp(prefix="qrbmp-cut-")
        try:
            status, said = run_checked(["mount", "-t", "tmpfs", "-o", "size=4g", "qrbmp",
                                        scratch])
            if status != 0:
                self.skipTest("mounting a tmpfs for the images: " + said)
            blanks = []
            for number, (_, _, mkfs, _, mib) in enumerate(FILE_SYSTEMS):
                blank = os.path.join(scratch, "blank%d.img" % number)
                with open(blank, "wb") as f:
                    f.truncate(mib << 20)
                status, said = run_checked(mkfs + [blank])
                self.assertEqual(status, 0, said)
                blanks.append(blank)
            initrd = os.path.join(scratch, "initrd.cpio")
            try:
                crash_states.initramfs(initrd, power_cut_script(old_text, new_text), EXE,
                                       modules)
            except crash_states.Unavailable as reason:
                self.skipTest(str(reason))
            mount_point = os.path.join(scratch, "mnt")
            os.mkdir(mount_point)
            draw = random.Random(40)
            for cut in range(POWER_CUTS):
                delay = draw.uniform(0, CUT_WITHIN)
                drives = []
                for number, blank in enumerate(blanks):
                    disk = os.path.join(scratch, "disk%d.img" % number)
                    crash_states.copy_sparse(blank, disk)
                    drives.append((disk, "data%d" % number))
                # The modules look for a disk named "log" before they go on.
                log = os.path.join(scratch, "log.img")
                with open(log, "wb") as f:
                    f.truncate(1 << 20)
                drives.append((log, "log"))
                status, console = crash_states.boot(
                    kernel, initrd, drives, os.path.join(scratch, "console.log"),
                    cut=("QRBMP-REPLACED", delay))
                runs = re.findall(r"QRBMP-RUN (\d+) (old|new) (\d+)", console)
                with self.subTest(cut=cut, check="the guest's runs"):
                    self.assertEqual((status, "QRBMP-FAIL" in console, sorted(runs)),
                                     (-9, False, sorted(
                                         [(str(n), run, "0") for n in range(len(FILE_SYSTEMS))
                                          for run in ("old", "new")])),
                                     "the guest's console:\n" + console[-3000:])
                for number, (name, kind, _, _, _) in enumerate(FILE_SYSTEMS):
                    with self.subTest(name, cut=cut, after="%.2f s" % delay):
                        held = outcome(drives[number][0], kind, mount_point, old, new)
                        print("power cut %d, %.2f s after the runs, %s: %s" % (
                            cut, delay, name, held), file=sys.stderr)
                        if held not in (EXT2_HELD if name == "ext2" else HELD):
                            self.fail(held)
        finally:
            subprocess.run(["umount", "-R", "-l", scratch], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            shutil.rmtree(scratch, ignore_errors=True)


class StateModel(unittest.TestCase):
    """crash_states.crash_states() on logs made up here, against the rule
    it follows: in each state there is one stretch between two flushes
    before which every write is applied and after which none is; within
    it, the FUA writes applied are the first ones in the log's order; and
    the power cut just after each flush and FUA write, before the first
    entry and after the last one, is among the states."""

    @staticmethod
    def made_up(kinds):
        flags = {"w": 0, "u": crash_states.LOG_FUA, "f": crash_states.LOG_FLUSH,
                 "d": crash_states.LOG_DISCARD, "m": crash_states.LOG_MARK}
        return [crash_states.Entry(i, flags[k], i, 0 if k in "fm" else 8, 0, "")
                for i, k in enumerate(kinds)]

    def test_states_follow_the_rule(self):
        draw = random.Random(7)
        logs = ["", "w", "f", "wwf", "uwwfw", "wwwfwuwwufwww", "mwwfm"]
        logs += ["".join(draw.choice("wwwuufdm") for _ in range(draw.randint(1, 30)))
                 for _ in range(100)]
        for kinds in logs:
            with self.subTest(log=kinds):
                window = self.made_up(kinds)
                states = crash_states.crash_states(window)
                sets = [set(applied) for _, applied in states]
                self.assertEqual(len(sets), len(set(map(frozenset, sets))))
                writes = [i for i, e in enumerate(window) if e.is_write]
                flushes = [i for i, e in enumerate(window) if e.flags & crash_states.LOG_FLUSH]
                for applied in sets:
                    self.assertTrue(applied <= set(writes))
                    fits = False
                    for start, end in zip([-1] + flushes, flushes + [len(window)]):
                        before = {w for w in writes if w < start}
                        after = {w for w in writes if w > end}
                        fua = [w for w in writes if start < w < end
                               and window[w].flags & crash_states.LOG_FUA]
                        kept = [w for w in fua if w in applied]
                        if before <= applied and not applied & after and kept == fua[:len(kept)]:
                            fits = True
                    self.assertTrue(fits, sorted(applied))
                points = [i for i, e in enumerate(window)
                          if e.flags & (crash_states.LOG_FLUSH | crash_states.LOG_FUA)]
                for i in points:
                    self.assertIn({w for w in writes if w <= i}, sets)
                self.assertIn(set(), sets)
                self.assertIn(set(writes), sets)


if __name__ == "__main__":
    main("linux")
