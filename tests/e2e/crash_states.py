# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""What test_crash_states.py runs on: a virtual machine (qemu-system-x86_64)
that boots Debian's own kernel with an initramfs made here, in which each
configuration's data disk sits under the kernel's dm-log-writes target, so
that every write, flush and FUA that reaches it is recorded on a log disk;
and, on this machine, the reading of that log and its replay onto a copy of
the disk as it stood before the run, up to a chosen crash state.

The log (drivers/md/dm-log-writes.c, Documentation/admin-guide/
device-mapper/log-writes.rst) is a super block in its first sector (magic,
version, number of entries, sector size), then the entries one after
another, each a header sector (sector, number of sectors, flags, length of
its data) followed by the sectors it wrote. The target logs a write once it
is known to be on the disk, not in its cache: a write at its completion when
it is FUA, and an ordinary write at the completion of the first flush issued
after the write completed, just before that flush's own entry. So the writes
before a flush's entry are on the disk once the flush is; those between two
flushes that are not FUA may each be on the disk or not, whatever their
order, until the next flush; and a FUA write is on the disk from its entry
on."""

import glob
import os
import random
import re
import shutil
import struct
import subprocess
import threading

LOG_FLUSH = 1 << 0
LOG_FUA = 1 << 1
LOG_DISCARD = 1 << 2
LOG_MARK = 1 << 3
LOG_MAGIC = 0x6a736677736872
LOG_VERSION = 1

# The modules that the guest loads (each after those it depends on): the
# disks, device-mapper's log-writes target, the checksums that ext4, XFS and
# btrfs ask for by name (softdep, which the dependencies do not list), and
# the file systems (ext4's driver mounts ext2 too in Debian's kernel).
GUEST_MODULES = ("virtio_pci", "virtio_blk", "dm_log_writes", "crc32c_generic", "xxhash_generic",
                 "blake2b_generic", "ext4", "xfs", "btrfs")

# What every guest run is given at most before it is taken as stuck: under
# software emulation (TCG) a boot took 5 s here and the crash states' runs
# some seconds more, far less than this even on a loaded machine.
GUEST_TIMEOUT = 600

# Subsets of a stretch's writes drawn at random, beyond those named in
# crash_states().
RANDOM_SUBSETS = 8


class Unavailable(Exception):
    """What this machine lacks for the virtual machine, as the reason a case
    is skipped."""


def module_name(path):
    return os.path.basename(path)[:-len(".ko")].replace("-", "_")


def module_dependencies(path):
    """The modules that the module file `path` depends on, from its
    .modinfo section ("depends=a,b")."""
    with open(path, "rb") as f:
        found = re.search(rb"(?:^|\0)depends=([^\0]*)\0", f.read())
    if not found or not found.group(1):
        return []
    return [name.replace("-", "_") for name in found.group(1).decode().split(",")]


def kernel_files():
    """The kernel image and its modules' folder: those of the Debian package
    unpacked into QRBMP_KERNEL_ROOT (boot/vmlinuz-VERSION and
    lib/modules/VERSION/, as scripts/lib/lib.sh lays them out), or where that
    is not set, of a Debian kernel installed here (/boot, /lib/modules);
    the newest version that has the log-writes target. Raises Unavailable."""
    root = os.environ.get("QRBMP_KERNEL_ROOT") or "/"
    found = []
    for image in glob.glob(os.path.join(root, "boot", "vmlinuz-*")):
        version = os.path.basename(image)[len("vmlinuz-"):]
        modules = os.path.join(root, "lib", "modules", version)
        if glob.glob(os.path.join(modules, "kernel", "drivers", "md", "dm-log-writes.ko")):
            found.append((version, image, modules))
    if not found:
        raise Unavailable("no Linux kernel image with the dm-log-writes module in %s "
                          "(boot/vmlinuz-*, lib/modules/; scripts/test.sh unpacks Debian's "
                          "linux-image-amd64 and names it in QRBMP_KERNEL_ROOT)" % root)
    version, image, modules = max(found, key=lambda f: [int(n) if n.isdigit() else 0
                                                        for n in re.split(r"[.-]", f[0])])
    if not os.access(image, os.R_OK):
        raise Unavailable("the kernel image %s cannot be read here" % image)
    return image, modules


def modules_in_order(modules_dir, wanted=GUEST_MODULES):
    """The paths of the modules `wanted` and of all they depend on, each
    after its dependencies."""
    paths = {}
    for folder, _, names in os.walk(os.path.join(modules_dir, "kernel")):
        for name in names:
            if name.endswith(".ko"):
                paths[module_name(name)] = os.path.join(folder, name)
    ordered = []

    def visit(name):
        if name in ordered:
            return
        if name not in paths:
            raise Unavailable("the kernel in %s has no module %s" % (modules_dir, name))
        for dependency in module_dependencies(paths[name]):
            visit(dependency)
        ordered.append(name)

    for name in wanted:
        visit(name)
    return [paths[name] for name in ordered]


def shared_libraries(program):
    """The shared libraries that `program` loads (ldd), the dynamic loader
    among them; none for a static program."""
    done = subprocess.run(["ldd", program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = done.stdout.decode(errors="replace")
    if done.returncode != 0:
        if "not a dynamic executable" in text:
            return []
        raise Unavailable("ldd %s: %s" % (program, text.strip()))
    libraries = []
    for line in text.splitlines():
        found = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if found:
            libraries.append(found.group(1))
    return libraries


def cpio_newc(entries):
    """An uncompressed cpio archive in the "newc" format that the kernel
    unpacks as its initramfs: `entries` are (path, mode, data) for files,
    (path, mode, None) for folders and (path, None, target) for symbolic
    links."""
    out = bytearray()

    def add(name, mode, data):
        name = name.encode() + b"\0"
        header = b"070701" + b"".join(b"%08X" % value for value in (
            len(out) // 4 + 1, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0))
        out.extend(header + name)
        out.extend(b"\0" * (-len(out) % 4))
        out.extend(data)
        out.extend(b"\0" * (-len(out) % 4))

    for path, mode, data in entries:
        if mode is None:
            add(path, 0o120777, data.encode())
        elif data is None:
            add(path, 0o040000 | mode, b"")
        else:
            add(path, 0o100000 | mode, data)
    add("TRAILER!!!", 0, b"")
    return bytes(out)


def initramfs(path, init_script, tool, modules_dir):
    """Writes the guest's initramfs to `path`: busybox (static) as every
    command and the shell of `init_script`, its /init; dmsetup and `tool`
    (copied in as /qrbmp) with their shared libraries; the guest's modules
    in /modules, listed in their loading order in /modules/order."""
    busybox = shutil.which("busybox")
    dmsetup = shutil.which("dmsetup") or next(
        (p for p in ("/usr/sbin/dmsetup", "/sbin/dmsetup") if os.path.exists(p)), None)
    if not busybox:
        raise Unavailable("no busybox command (Debian: busybox-static)")
    if shared_libraries(busybox):
        raise Unavailable("%s is not a static busybox (Debian: busybox-static)" % busybox)
    if not dmsetup:
        raise Unavailable("no dmsetup command (Debian: dmsetup)")
    entries = [(folder, 0o755, None) for folder in ("bin", "sbin", "dev", "proc", "sys", "mnt",
                                                    "modules", "tmp")]
    folders = set(folder for folder, _, _ in entries)

    def add_file(guest_path, host_path, mode=0o755):
        parts = guest_path.strip("/").split("/")
        for i in range(1, len(parts)):
            folder = "/".join(parts[:i])
            if folder not in folders:
                folders.add(folder)
                entries.append((folder, 0o755, None))
        with open(host_path, "rb") as f:
            entries.append(("/".join(parts), mode, f.read()))

    add_file("bin/busybox", busybox)
    add_file("sbin/dmsetup", dmsetup)
    add_file("qrbmp", tool)
    libraries = set()
    for program in (dmsetup, tool):
        libraries.update(shared_libraries(program))
    for library in sorted(libraries):
        add_file(library, os.path.realpath(library))
    modules = modules_in_order(modules_dir)
    for module in modules:
        add_file("modules/" + os.path.basename(module), module, 0o644)
    entries.append(("modules/order", 0o644,
                    "".join(os.path.basename(m) + "\n" for m in modules).encode()))
    entries.append(("init", 0o755, init_script.encode()))
    with open(path, "wb") as f:
        f.write(cpio_newc(entries))


def accelerators():
    """Software emulation (TCG) alone: it runs wherever qemu does, and the
    guest's runs take seconds there. KVM is not used even where /dev/kvm
    opens: under another hypervisor it may start and then hang at the boot
    (seen here), and the verdict must not depend on which of the two ran."""
    return ["-accel", "tcg"]


def boot(kernel, initrd, drives, console_log, memory_mib=1024, cut=None):
    """Boots the guest: `kernel` with the initramfs `initrd`, each of
    `drives` (path, serial) a virtio disk with that serial, the guest's
    console written to `console_log`. Returns qemu's exit status (-9 where it
    was killed) and what the console printed. The disks' host cache is left
    on and no flush reaches the host's disk (cache=unsafe): the guest still
    sees a disk with a write cache, and so issues its flushes and FUA
    writes, which the log records. With `cut` (a line, seconds), qemu is
    killed that long after the console printed the line: the power cut,
    which loses what the guest had not yet written to its disks."""
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        raise Unavailable("no qemu-system-x86_64 command (Debian: qemu-system-x86)")
    command = [qemu, "-nodefaults", "-no-reboot", "-nographic", "-serial", "stdio",
               "-monitor", "none", "-m", str(memory_mib), "-smp", "1"] + accelerators() + [
        "-kernel", kernel, "-initrd", initrd,
        "-append", "console=ttyS0 panic=-1 loglevel=4 rdinit=/init"]
    for number, (path, serial) in enumerate(drives):
        command += ["-drive", "file=%s,format=raw,if=none,id=d%d,cache=unsafe" % (path, number),
                    "-device", "virtio-blk-pci,drive=d%d,serial=%s" % (number, serial)]
    guest = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
    timers = [threading.Timer(GUEST_TIMEOUT, guest.kill)]
    timers[0].start()
    try:
        with open(console_log, "wb") as log:
            for line in guest.stdout:
                log.write(line)
                if cut and cut[0].encode() in line and len(timers) == 1:
                    timers.append(threading.Timer(cut[1], guest.kill))
                    timers[1].start()
        status = guest.wait()
    finally:
        for timer in timers:
            timer.cancel()
        guest.kill()
        guest.wait()
        guest.stdout.close()
    with open(console_log, "rb") as f:
        return status, f.read().decode(errors="replace")


class Entry:
    """One entry of the log: its flags, the first sector and number of
    sectors written, and where its data starts in the log file."""

    def __init__(self, index, flags, sector, sectors, data_at, mark):
        self.index = index
        self.flags = flags
        self.sector = sector
        self.sectors = sectors
        self.data_at = data_at
        self.mark = mark

    @property
    def is_write(self):
        return not self.flags & (LOG_MARK | LOG_FLUSH) and (self.sectors > 0)

    def kind(self):
        if self.flags & LOG_MARK:
            return "mark " + self.mark
        if self.flags & LOG_FLUSH:
            return "flush"
        if self.flags & LOG_DISCARD:
            return "discard"
        return "FUA write" if self.flags & LOG_FUA else "write"


def read_log(path, start=0):
    """The entries of the log that starts at byte `start` of the file
    `path`, and its sector size."""
    with open(path, "rb") as f:
        f.seek(start)
        magic, version, count, sector_size = struct.unpack("<QQQI", f.read(28))
        if magic != LOG_MAGIC or version != LOG_VERSION:
            raise ValueError("no dm-log-writes log at byte %d of %s" % (start, path))
        entries = []
        at = start + sector_size
        for index in range(count):
            f.seek(at)
            header = f.read(sector_size)
            sector, sectors, flags, data_len = struct.unpack_from("<QQQQ", header)
            mark = ""
            if flags & LOG_MARK:
                mark = header[32:32 + data_len].decode(errors="replace")
            entries.append(Entry(index, flags, sector, sectors, at + sector_size, mark))
            at += sector_size
            if not flags & (LOG_DISCARD | LOG_MARK):
                at += sectors * sector_size
        return entries, sector_size


def apply(image_fd, log_fd, entry, sector_size):
    """Applies one entry to the open image: its data where it wrote, zeros
    where it discarded (what a discarded sector reads as is not promised;
    zeros are the harshest answer that a file system must take)."""
    if not entry.is_write:
        return
    length = entry.sectors * sector_size
    offset = entry.sector * sector_size
    chunk = 1 << 20
    for part in range(0, length, chunk):
        size = min(chunk, length - part)
        data = (bytes(size) if entry.flags & LOG_DISCARD
                else os.pread(log_fd, size, entry.data_at + part))
        os.pwrite(image_fd, data, offset + part)


def copy_sparse(source, target):
    """Copies the file `source` to `target`, holes as holes."""
    with open(source, "rb") as s, open(target, "wb") as t:
        size = os.fstat(s.fileno()).st_size
        t.truncate(size)
        at = 0
        while at < size:
            try:
                data = os.lseek(s.fileno(), at, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(s.fileno(), data, os.SEEK_HOLE)
            while data < hole:
                n = os.copy_file_range(s.fileno(), t.fileno(), hole - data, data, data)
                if n <= 0:
                    raise OSError("copy_file_range copied nothing")
                data += n
            at = hole


def crash_states(window):
    """The crash states to replay after the entries `window` (those after
    the starting mark, in the log's order): each (label, the indices into
    `window` of the writes applied). The writes up to a flush are on the
    disk once it is; between two flushes a FUA write is on the disk from
    its entry on, and the other writes there may each be on it or not. So:

    - at every flush, FUA write and mark: every entry before it applied
      (the power cut just after it);
    - for each stretch of writes after a flush (up to the next flush or the
      end of the log), with every FUA write of the stretch applied, its
      other writes: each one alone dropped; each one alone kept; and each
      prefix of them in the log's order kept (the cache written back in the
      order the writes completed, the rest lost); and RANDOM_SUBSETS
      subsets of them drawn at random, from a seed of the stretch's own, so
      that the same log always gives the same states.

    States that apply the same writes are given once, under the first
    label."""
    states = []
    seen = set()

    def add(label, applied):
        key = tuple(sorted(applied))
        if key not in seen:
            seen.add(key)
            states.append((label, key))

    writes = [i for i, e in enumerate(window) if e.is_write]
    add("before the first entry", [])
    for i, entry in enumerate(window):
        if entry.flags & (LOG_FLUSH | LOG_FUA | LOG_MARK):
            add("just after entry %d (%s)" % (i, entry.kind()), [w for w in writes if w <= i])
    add("after the last entry", writes)
    flushes = [i for i, e in enumerate(window) if e.flags & LOG_FLUSH]
    for start, end in zip([-1] + flushes, flushes + [len(window)]):
        durable = [w for w in writes if w < start]
        stretch = [w for w in writes if start < w < end]
        forced = [w for w in stretch if window[w].flags & LOG_FUA]
        loose = [w for w in stretch if not window[w].flags & LOG_FUA]
        where = ("after the flush at entry %d" % start if start >= 0
                 else "before the first flush")
        base = durable + forced
        for w in loose:
            add("%s, entry %d (%s) alone lost" % (where, w, window[w].kind()),
                base + [x for x in loose if x != w])
        for w in loose:
            add("%s, entry %d (%s) alone kept" % (where, w, window[w].kind()), base + [w])
        for k in range(len(loose) + 1):
            add("%s, the first %d of its %d writes kept" % (where, k, len(loose)),
                base + loose[:k])
        if len(loose) > 2:
            draw = random.Random(start)
            for n in range(RANDOM_SUBSETS):
                kept = [w for w in loose if draw.random() < 0.5]
                add("%s, random subset %d of its writes kept (%s)" % (
                    where, n, ",".join(map(str, kept)) or "none"), base + kept)
    return states
