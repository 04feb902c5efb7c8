# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""What the end-to-end tests share: the build under test, a fresh folder
for each test with a copy of the executable, the oracle (the whole BMP file
drawn here from the module matrix that libqrencode makes for the text, by
the tool's rule for what goes into the symbol) and zbar, which reads the
pictures back as raw bytes (readers.py has the readers as people see
them).

Each test_*.py beside this file is one area and runs on its own, with the
build named by the environment (ctest sets it, see tests/CMakeLists.txt):

    QRBMP_EXE=build/qrbmp python3 tests/e2e/test_texts.py [unittest options]

    QRBMP_EXE          the executable under test (required)
    QRBMP_RUNNER       command to start it with (wine64, valgrind ...)
    QRBMP_WINDOWS      1: the Windows build, started under Wine
    QRBMP_SANITIZED    1: an AddressSanitizer build
    QRBMP_DENY_TMPFILE deny_tmpfile, which runs a command with unnamed
                       temporary files refused (Linux)
    QRBMP_HOLDER       hold_file.exe, which holds a file open with no sharing
    QRBMP_RAW_COMMAND  raw_command.exe, which starts a program with a given
                       command line
    QRBMP_CONSOLE_EVENT console_event.exe, which delivers console events
    QRBMP_JUNIT_DIR    a folder for the JUnit report of the cases, named
                       after QRBMP_TEST_NAME (see tests/runner/case_report.py)

A file's tests exit with 77 when every case was skipped.

mounted(test, kind) gives a test, run as root, a fresh folder on a file
system of one of the kinds in FILE_SYSTEMS, made on an image and mounted in
a mount namespace of the test process's own (the test is skipped, with the
reason, where the machine allows none); fill_up fills one.

The files of one build's tests alone (test_windows_*.py; test_files_linux.py,
test_filesystems_linux.py, test_filesystems_old_kinds.py, test_signals*.py, test_signal_steps.py,
test_memory.py and test_no_proc.py for Linux) refuse to run against the other build: what a build cannot have
is left out by registering areas (tests/CMakeLists.txt), groups that a step
leaves out by CTest labels, and a case that cannot be had here is skipped,
with its reason, after trying what it needs.
"""

import atexit
import contextlib
import ctypes
import ctypes.util
import errno
import os
import pwd
import re
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "runner"))
import case_report  # noqa: E402 - tests/runner/case_report.py, found through the line above

# Whether the run ends at its first failing case (scripts/lib/mutants.py
# sets it), so that a test that runs its cases together before it judges
# them may as well run them a few at a time.
STOP_AT_FIRST_FAILURE = os.environ.get(case_report.STOP_AT_FIRST_FAILURE) == "1"
from golden import letters  # noqa: E402,F401 - the tests' long texts, shared with the table
from readers import zbar_raw as zbar_read  # noqa: E402,F401 - raw bytes, for the tests


def helper_path(name):
    value = os.environ.get(name)
    return os.path.abspath(value) if value else None


if not os.environ.get("QRBMP_EXE"):
    sys.exit("QRBMP_EXE must name the executable under test (see tests/e2e/harness.py)")
EXE = os.path.abspath(os.environ["QRBMP_EXE"])
RUNNER = shlex.split(os.environ.get("QRBMP_RUNNER", ""))
WINDOWS = os.environ.get("QRBMP_WINDOWS") == "1"
SANITIZED = os.environ.get("QRBMP_SANITIZED") == "1"
DENY_TMPFILE = helper_path("QRBMP_DENY_TMPFILE")
HOLDER = helper_path("QRBMP_HOLDER")
RAW_COMMAND = helper_path("QRBMP_RAW_COMMAND")
CONSOLE_EVENT = helper_path("QRBMP_CONSOLE_EVENT")


def pin_locale():
    """Sets the whole locale that Wine takes the ANSI code page from to
    C.UTF-8, for this process and all it starts: LC_ALL, which overrides
    LANG and every LC_* (dropped too, so that none leaks), and no
    LANGUAGE."""
    for name in [n for n in os.environ if n.startswith("LC_") or n == "LANGUAGE"]:
        del os.environ[name]
    os.environ["LC_ALL"] = "C.UTF-8"


if WINDOWS:
    pin_locale()

FAILURE = 255  # exit status -1 as the system reports it
HEADER = 54  # the bytes of the file's headers, written before the pixels
DARK = b"\xff\x00\x00\xff"
LIGHT = b"\xff\xff\xff\xff"
OLD_PICTURE = b"an older picture, much longer than the new one " * 100000

# Longest text of lower-case letters (8-bit mode) that each version holds at
# level H, versions 1 to 40.
BYTE_CAPACITY_H = [
    7, 14, 24, 34, 44, 58, 64, 84, 98, 119, 137, 155, 177, 194, 220, 250, 280, 310, 338, 382,
    403, 439, 461, 511, 535, 593, 625, 658, 698, 742, 790, 842, 898, 958, 983, 1051, 1093, 1139,
    1219, 1273,
]


class _QRcode(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int), ("width", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte))]


def _libqrencode():
    """libqrencode (Debian's libqrencode4: the library that the Linux build
    links, and the release that the Windows build is made from) through its
    C interface."""
    name = ctypes.util.find_library("qrencode")
    if name is None:
        sys.exit("the oracle needs libqrencode (Debian: libqrencode4)")
    lib = ctypes.CDLL(name)
    lib.QRcode_encodeString.restype = ctypes.POINTER(_QRcode)
    lib.QRcode_encodeString.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_int]
    lib.QRinput_new2.restype = ctypes.c_void_p
    lib.QRinput_new2.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.QRinput_appendECIheader.argtypes = [ctypes.c_void_p, ctypes.c_uint]
    lib.QRinput_append.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p]
    lib.QRcode_encodeInput.restype = ctypes.POINTER(_QRcode)
    lib.QRcode_encodeInput.argtypes = [ctypes.c_void_p]
    lib.QRinput_free.argtypes = [ctypes.c_void_p]
    lib.QRcode_free.argtypes = [ctypes.POINTER(_QRcode)]
    return lib


LIBQRENCODE = _libqrencode()
QR_ECLEVEL_H = 3
QR_MODE_AN = 1
QR_MODE_8 = 2
ALPHANUMERIC = set(b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:")
ECI_UTF8 = 26  # the ECI that says the bytes are UTF-8


def marked(text):
    """Whether the tool marks the bytes `text` as UTF-8 (ECI 26): when they
    are valid UTF-8 and not ASCII alone. Any other text goes in unmarked."""
    try:
        text.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return any(byte >= 0x80 for byte in text)


def _one_segment(text, marked_utf8):
    """The symbol of the bytes `text` as one segment, or NULL when it is too
    long: 8-bit after ECI 26 when `marked_utf8`; otherwise alphanumeric when
    every byte is one of that mode's characters, else 8-bit."""
    lib = LIBQRENCODE
    mode = QR_MODE_AN if not marked_utf8 and set(text) <= ALPHANUMERIC else QR_MODE_8
    data = lib.QRinput_new2(0, QR_ECLEVEL_H)
    if (marked_utf8 and lib.QRinput_appendECIheader(data, ECI_UTF8)) or lib.QRinput_append(
            data, mode, len(text), text):
        raise MemoryError("libqrencode cannot take the text")
    code = lib.QRcode_encodeInput(data)
    lib.QRinput_free(data)
    return code


QR_MODE_NUM = 0
# The bits of a segment's character count, by mode and by class of versions
# (1-9, 10-26, 27-40).
COUNT_BITS = {QR_MODE_NUM: (10, 12, 14), QR_MODE_AN: (9, 11, 13), QR_MODE_8: (8, 16, 16)}
CLASS_LAST_VERSION = (9, 26, 40)


def _byte_sixths(mode, byte):
    """The cost of `byte` in `mode` in sixths of a bit, or None where the
    mode has no such character."""
    if mode == QR_MODE_NUM:
        return 20 if 0x30 <= byte <= 0x39 else None
    if mode == QR_MODE_AN:
        return 33 if byte in ALPHANUMERIC else None
    return 48


def fewest_bits_split(text, marked_utf8, version_class):
    """The split of fewest bits of the bytes `text` in the versions of class
    `version_class` (0, 1, 2), after ECI 26 when `marked_utf8`: a list of
    (mode, bytes), as the tool makes it. For each byte the cheapest way to
    put it in each mode, the segment going on or a new one starting after
    the last one's whole bits; ties go on, then to the first mode of
    numeric, alphanumeric, 8-bit."""
    modes = (QR_MODE_NUM, QR_MODE_AN, QR_MODE_8)
    whole = lambda sixths: (sixths + 5) // 6 * 6
    cost, came = [None] * 3, []
    for i, byte in enumerate(text):
        step, back = [None] * 3, [None] * 3
        for m, mode in enumerate(modes):
            own = _byte_sixths(mode, byte)
            if own is None:
                continue
            header = 6 * (4 + COUNT_BITS[mode][version_class])
            if i == 0:
                step[m] = (6 * 12 if marked_utf8 else 0) + header + own
                continue
            if cost[m] is not None:
                step[m], back[m] = cost[m] + own, m
            for k in range(3):
                if k != m and cost[k] is not None:
                    switched = whole(cost[k]) + header + own
                    if step[m] is None or switched < step[m]:
                        step[m], back[m] = switched, k
        cost = step
        came.append(back)
    m = min((whole(c), m) for m, c in enumerate(cost) if c is not None)[1]
    chosen = []
    for i in range(len(text) - 1, -1, -1):
        chosen.append(m)
        m = came[i][m]
    chosen.reverse()
    segments = []
    for i, m in enumerate(chosen):
        if segments and segments[-1][0] == modes[m]:
            segments[-1][1].append(text[i])
        else:
            segments.append((modes[m], bytearray([text[i]])))
    return [(mode, bytes(data)) for mode, data in segments]


def _fewest_bits(text, marked_utf8):
    """The symbol of the bytes `text` as the split of fewest bits, in the
    smallest version that holds it, or NULL: each class of versions has its
    own split, and the first whose symbol falls in that class or below is
    the one."""
    lib = LIBQRENCODE
    for version_class, last in enumerate(CLASS_LAST_VERSION):
        data = lib.QRinput_new2(0, QR_ECLEVEL_H)
        if marked_utf8 and lib.QRinput_appendECIheader(data, ECI_UTF8):
            raise MemoryError("libqrencode cannot take the text")
        for mode, part in fewest_bits_split(text, marked_utf8, version_class):
            if lib.QRinput_append(data, mode, len(part), part):
                raise MemoryError("libqrencode cannot take the text")
        code = lib.QRcode_encodeInput(data)
        lib.QRinput_free(data)
        if code and code.contents.version <= last:
            return code
        if code:
            lib.QRcode_free(code)
    return code


def module_matrix(text):
    """The symbol of the bytes `text` as rows of booleans (dark), top row
    first, or None when libqrencode makes none: level H; marked text as one
    8-bit segment after ECI 26, other text as QRcode_encodeString splits it
    (8-bit hint, case kept), or as one segment, unmarked, where that split
    makes none, each in the smallest version that holds it; where that
    makes none either, the split of fewest bits (after ECI 26 for marked
    text) in the smallest version that holds it."""
    lib = LIBQRENCODE
    if marked(text):
        code = _one_segment(text, True)
    else:
        code = lib.QRcode_encodeString(text, 0, QR_ECLEVEL_H, QR_MODE_8, 1)
        if not code and text:
            code = _one_segment(text, False)
    if not code and text:
        code = _fewest_bits(text, marked(text))
    if not code:
        return None
    width = code.contents.width
    modules = ctypes.string_at(code.contents.data, width * width)
    lib.QRcode_free(code)
    return [[modules[y * width + x] & 1 == 1 for x in range(width)] for y in range(width)]


def expected_picture(text):
    """The whole BMP file for `text`, laid out by the format's rules:
    8 x 8 pixels a module, module row 0 stored first, no margin."""
    matrix = module_matrix(text)
    side = len(matrix) * 8
    pixels = b"".join(
        b"".join((DARK if dark else LIGHT) * 8 for dark in row) * 8 for row in matrix)
    file_header = struct.pack("<2sIHHI", b"BM", HEADER + len(pixels), 0, 0, HEADER)
    info_header = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 32, 0, 0, 0, 0, 0, 0)
    return file_header + info_header + pixels


def limit_file_size(limit, ignore_signal=False):
    """A preexec_fn that makes writes past `limit` bytes fail, as on a full
    disk, with SIGXFSZ at its default or ignored."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        if ignore_signal:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return apply


def command_line_argument(arg):
    """What to start the executable with so that it receives `arg`: a str is
    the text a user types, passed as UTF-8 (Wine hands the Windows build
    the same characters in UTF-16); bytes go to the Linux build as they
    stand, and to the Windows build only as ASCII, the same there."""
    if isinstance(arg, str):
        return arg.encode()
    if WINDOWS and any(byte >= 0x80 for byte in arg):
        raise ValueError("the Windows build takes typed text, not bytes: %r" % arg)
    return arg


def windows_path(path):
    """The path under which Wine shows the Linux `path`."""
    return "Z:" + path.replace("/", "\\")


def symbol_width(picture):
    return struct.unpack_from("<i", picture, 18)[0] // 8


def strace_refusal():
    """Why strace cannot trace a program here, or None when it can."""
    if not shutil.which("strace"):
        return "no strace command"
    if subprocess.run(["strace", "-qq", "-o", os.devnull, "true"],
                      stderr=subprocess.DEVNULL).returncode != 0:
        return "strace cannot trace here"
    return None


def proc_hiding_refusal():
    """Why this process may not hide /proc from a program it starts, behind
    a tmpfs in a mount namespace of the program's own (PROC_HIDDEN), or None
    when it may: tried."""
    if not sys.platform.startswith("linux"):
        return "mount namespaces are Linux's"
    if not shutil.which("unshare"):
        return "no unshare command"
    probe = subprocess.run(["unshare", "--mount", "sh", "-c", "mount -t tmpfs none /proc"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if probe.returncode != 0:
        return ("this process may not mount a tmpfs on /proc in a mount namespace of its "
                "own: %s" % probe.stdout.decode(errors="replace").strip())
    return None


# The command prefix that starts a program with /proc hidden behind an empty
# tmpfs, in a mount namespace of its own (see proc_hiding_refusal).
PROC_HIDDEN = ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0" "$@"']


def crowded_out(status, stdout, stderr):
    """Whether a run among others that ran at once was refused because
    they kept the picture busy: Windows refuses to replace a file that
    another run still has open in the moment after moving it into place, as
    it refuses one that another program has open, and the Windows build
    gives up after trying for a second."""
    return WINDOWS and (status, stdout, stderr) == (FAILURE, b"Unable to open file", b"")


# What Wine writes to standard error when it fails itself, never the tool,
# which writes nothing there: a broken line to its server (seen under the
# load of the whole suite on two cores), and no display driver where a
# window is made (nodrv_CreateWindow, when the environment names a display
# that cannot be reached). Each message is whole lines.
WINE_FAILURE = re.compile(rb"(?:(?:wine client error:[0-9a-f]+: [^\n]*"
                          rb"|[0-9a-f]{4}:err:[^\n]*:nodrv_CreateWindow [^\n]*)\r?\n)+")
WINE_ATTEMPTS = 3


def wine_failure(stderr):
    """Whether `stderr` is nothing but Wine's own failure messages."""
    return WINDOWS and WINE_FAILURE.fullmatch(stderr) is not None


class Run:
    """One run's outcome."""

    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr


class Slot:
    """A folder of its own with a copy of the executable, for one run at a
    time, and a separate current folder."""

    def __init__(self, root):
        self.home = os.path.join(root, "app")
        self.cwd = os.path.join(root, "elsewhere")
        os.makedirs(self.home)
        os.mkdir(self.cwd)
        self.exe = shutil.copy2(EXE, self.home)
        self.picture = os.path.join(self.home, "qr.bmp")


def run_in_slots(slots, jobs, run_one):
    """Calls run_one(slot, job) for every job, the slots at once, each busy
    with one job at a time; returns the results in job order, or raises the
    first job's exception."""
    pending = list(enumerate(jobs))
    results = [None] * len(jobs)
    lock = threading.Lock()

    def work(slot):
        while True:
            with lock:
                if not pending:
                    return
                index, job = pending.pop()
            try:
                results[index] = run_one(slot, job)
            except Exception as error:  # reported below, in the test's own thread
                results[index] = error

    threads = [threading.Thread(target=work, args=(slot,)) for slot in slots]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for result in results:
        if isinstance(result, Exception):
            raise result
    return results


class ToolTestCase(unittest.TestCase):
    """A fresh folder holding a copy of the executable, and a separate
    current folder to start it from."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qrbmp-e2e-")
        os.chmod(self.root, 0o755)
        self.home = os.path.join(self.root, "app")
        self.cwd = os.path.join(self.root, "elsewhere")
        os.mkdir(self.home)
        os.mkdir(self.cwd)
        self.exe = os.path.join(self.home, os.path.basename(EXE))
        shutil.copy2(EXE, self.exe)
        self.picture = os.path.join(self.home, "qr.bmp")

    def tearDown(self):
        for folder, dirs, _ in os.walk(self.root):
            for d in dirs:
                os.chmod(os.path.join(folder, d), 0o755)
        shutil.rmtree(self.root)

    def command(self, args):
        return RUNNER + [self.exe] + [command_line_argument(a) for a in args]

    def run_tool(self, args, **options):
        return Run(subprocess.run(self.command(args), cwd=self.cwd, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, **options))

    def start_tool(self, args, **options):
        return subprocess.Popen(self.command(args), cwd=self.cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **options)

    def read_picture(self):
        with open(self.picture, "rb") as f:
            return f.read()

    def plant_old_picture(self):
        with open(self.picture, "wb") as f:
            f.write(OLD_PICTURE)

    def home_entries(self):
        return sorted(os.listdir(self.home))

    def assert_nothing_else_left(self, picture=True):
        """The executable's folder holds the executable and "qr.bmp" (or,
        with picture false, the executable alone), and the current folder
        nothing."""
        names = [os.path.basename(self.exe)] + (["qr.bmp"] if picture else [])
        self.assertEqual(self.home_entries(), sorted(names))
        self.assertEqual(os.listdir(self.cwd), [])

    def assert_whole_and_alone(self, *pictures):
        """"qr.bmp" is one of `pictures`, byte for byte, and nothing else is
        left."""
        self.assertTrue(self.read_picture() in pictures, "not the picture expected")
        self.assert_nothing_else_left()

    def new_files(self):
        """What the executable's folder holds besides the executable and
        "qr.bmp"."""
        return [name for name in self.home_entries()
                if name not in (os.path.basename(self.exe), "qr.bmp")]

    def wait_for_new_files_to_go(self):
        """Gives a run that has ended 10 s for its new file to go: Wine's
        server closes a killed process's files once it notices the end, a
        moment after the process is reaped."""
        deadline = time.monotonic() + 10
        while self.new_files() and time.monotonic() < deadline:
            time.sleep(0.01)

    def run_past_wine_failures(self, attempt):
        """attempt()'s Run, made again (attempt sets up its case itself),
        WINE_ATTEMPTS times in all at most, while its standard error is
        Wine's own failure and nothing else: such a run did not get to show
        what the tool does. Anything else is returned for the test to judge;
        a failure of Wine's every time fails the test."""
        for _ in range(WINE_ATTEMPTS):
            run = attempt()
            if not wine_failure(run.stderr):
                return run
            print("Wine itself failed, the run is made again: %r" % run.stderr, file=sys.stderr)
        self.fail("Wine itself failed, not the tool, %d times in a row: %r"
                  % (WINE_ATTEMPTS, run.stderr))

    @contextlib.contextmanager
    def held_open(self, path):
        """Another program (hold_file.exe) holds the file at `path` open with
        no sharing meanwhile, so that a move over it fails."""
        if not HOLDER:
            self.fail("needs QRBMP_HOLDER, hold_file.exe")
        holder = subprocess.Popen(RUNNER + [HOLDER, windows_path(path)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            yield
        finally:
            holder.stdin.close()
            holder.wait()
            holder.stdout.close()

    def options_as_nobody(self, why, check):
        """subprocess options that start the tool as the user nobody, for a
        case that this process passes (root, CAP_DAC_OVERRIDE) and nobody
        must not: `why` says what this process may do. The shell `check` runs
        as nobody with $2 the tool's folder and exits with 4 where nobody
        passes too. The test is skipped, with the reason, when this process
        may not start one as nobody, or nobody may not reach the tool, or the
        check fails."""
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest(why + ", and there is no user nobody to run the tool as")
        options = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        if WINDOWS:
            # Wine runs only for the owner of its prefix.
            prefix = os.environ.get("QRBMP_NOBODY_WINEPREFIX")
            if not prefix:
                self.skipTest(why + ", and there is no Wine prefix for nobody "
                              "(QRBMP_NOBODY_WINEPREFIX)")
            options["env"] = dict(os.environ, WINEPREFIX=prefix, HOME=os.path.dirname(prefix))
        os.chmod(self.cwd, 0o777)
        script = 'test -x "$0" && cd "$1" || exit 3\n' + check + 'exit 0'
        try:
            tried = subprocess.run(["sh", "-c", script, self.exe, self.cwd, self.home],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   **options)
        except (OSError, subprocess.SubprocessError) as error:
            self.skipTest("%s, and may not start a process as nobody: %s" % (why, error))
        if tried.returncode == 3:
            self.skipTest("%s, and nobody may not run %s from %s" % (why, self.exe, self.cwd))
        if tried.returncode == 4:
            self.skipTest("%s, and so may nobody" % why)
        if tried.returncode != 0:
            self.skipTest("%s, and nobody cannot be given the case (status %d)"
                          % (why, tried.returncode))
        return options

    def assert_outcome(self, run, status, stdout):
        self.assertEqual((run.status, run.stdout, run.stderr), (status, stdout, b""))

    def assert_written(self, run, text):
        """A run that wrote exactly the picture of `text` (bytes, or a str
        for its UTF-8 form), and nothing else."""
        if isinstance(text, str):
            text = text.encode()
        self.assert_outcome(run, 0, b"")
        self.assertEqual(self.read_picture(), expected_picture(text))
        self.assert_nothing_else_left()

    def assert_untouched(self, run, stdout):
        """A failed run: its message, status -1, and the old picture kept."""
        self.assert_outcome(run, FAILURE, stdout)
        self.assertEqual(self.read_picture(), OLD_PICTURE)
        self.assert_nothing_else_left()


def main(build=None):
    """Runs the calling file's tests. A file whose tests are one build's
    alone (`build` "linux" or "windows") refuses the other's, so that a
    wrong registration shows instead of skipping everything."""
    if build is not None and (build == "windows") != WINDOWS:
        sys.exit("%s tests the %s build only, and QRBMP_WINDOWS=1 %s" % (
            os.path.basename(sys.argv[0]), build.capitalize(),
            "is not set" if build == "windows" else "names the Windows build"))
    case_report.main(module="__main__")


# The file systems that mounted() makes, each on a fresh image: the kernel's
# own (ext4, XFS, btrfs, tmpfs, an overlay, a read-only squashfs) and those
# that FUSE serves (FAT, exFAT, NTFS), as a portable tool meets them on a
# USB stick.
FILE_SYSTEMS = ("ext4", "xfs", "btrfs", "tmpfs", "overlay", "squashfs", "fat", "exfat", "ntfs")
FUSE_FILE_SYSTEMS = ("fat", "exfat", "ntfs")

# Image sizes in MiB: the smallest that mkfs makes for XFS and btrfs, small
# elsewhere, so that filling one up is quick.
_IMAGE_MIB = {"ext4": 64, "xfs": 300, "btrfs": 128, "tmpfs": 64, "overlay": 64, "fat": 32,
              "exfat": 64, "ntfs": 64}
# The ext family made and mounted otherwise than ext4's defaults, beside the
# kinds above: how each is made (mke2fs), the type it is mounted as and its
# mount options.
EXT_MOUNTS = {
    "ext4-noauto_da_alloc": (["mkfs.ext4"], "ext4", "noauto_da_alloc"),
    "ext4-writeback": (["mkfs.ext4"], "ext4", "data=writeback"),
    "ext4-journal": (["mkfs.ext4"], "ext4", "data=journal"),
    "ext4-no-journal": (["mkfs.ext4", "-O", "^has_journal"], "ext4", ""),
    "ext2": (["mkfs.ext2"], "ext2", ""),
    "ext3": (["mkfs.ext3"], "ext3", ""),
    "ext3-writeback": (["mkfs.ext3"], "ext3", "data=writeback"),
}
_IMAGE_MIB.update((kind, 64) for kind in EXT_MOUNTS)
# What each kind needs, beyond mount and its loop devices (util-linux).
_FILE_SYSTEM_TOOLS = {"ext4": ["mkfs.ext4"], "xfs": ["mkfs.xfs"], "btrfs": ["mkfs.btrfs"],
                      "tmpfs": [], "overlay": [], "squashfs": ["mksquashfs"],
                      "fat": ["mkfs.vfat", "fusefat"], "exfat": ["mkfs.exfat", "mount.exfat-fuse"],
                      "ntfs": ["mkntfs", "ntfs-3g"]}
_FILE_SYSTEM_TOOLS.update((kind, made[:1]) for kind, (made, _, _) in EXT_MOUNTS.items())
_MOUNT_NAMESPACE = []  # [None] once this process has a mount namespace of its own, or [why not]
_CLONE_NEWNS = 0x00020000
_MS_REC = 0x4000
_MS_PRIVATE = 1 << 18


def _own_mount_namespace():
    """Why this process cannot have a mount namespace of its own, with no
    mount spreading back to the system's, or None when it has one now: tried
    once, for the whole process and all it starts from then on. Called with
    no other thread running (unshare refuses a process whose threads share
    its root)."""
    if not _MOUNT_NAMESPACE:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                               ctypes.c_ulong, ctypes.c_void_p]
        why = None
        if not sys.platform.startswith("linux"):
            why = "mount namespaces are Linux's"
        elif os.geteuid() != 0:
            why = "mounting file systems needs root"
        elif libc.unshare(_CLONE_NEWNS) != 0:
            why = "unshare(CLONE_NEWNS): " + os.strerror(ctypes.get_errno())
        elif libc.mount(b"none", b"/", None, _MS_REC | _MS_PRIVATE, None) != 0:
            why = "making the mounts private: " + os.strerror(ctypes.get_errno())
        _MOUNT_NAMESPACE.append(why)
    return _MOUNT_NAMESPACE[0]


def _checked(command, what):
    """Runs `command`; returns None, or why `what` failed, with its output."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if done.returncode == 0:
        return None
    return "%s failed (status %d): %s" % (what, done.returncode,
                                          done.stdout.decode(errors="replace").strip()[-300:])


def _make_and_mount(kind, scratch, mount_point, source):
    """Makes a file system of `kind` in the folder `scratch` and mounts it
    on `mount_point`; returns None, or why it could not."""
    image = os.path.join(scratch, kind + ".img")
    size = "%dm" % _IMAGE_MIB.get(kind, 0)
    if kind == "tmpfs":
        return _checked(["mount", "-t", "tmpfs", "-o", "size=" + size, "qrbmp", mount_point],
                        "mounting a tmpfs")
    if kind == "overlay":
        upper = os.path.join(scratch, "upper")
        lower = os.path.join(scratch, "lower")
        os.mkdir(upper)
        os.mkdir(lower)
        why = _checked(["mount", "-t", "tmpfs", "-o", "size=" + size, "qrbmp", upper],
                       "mounting the overlay's upper tmpfs")
        if why:
            return why
        os.mkdir(os.path.join(upper, "data"))
        os.mkdir(os.path.join(upper, "work"))
        layers = "lowerdir=%s,upperdir=%s/data,workdir=%s/work" % (lower, upper, upper)
        return _checked(["mount", "-t", "overlay", "-o", layers, "qrbmp", mount_point],
                        "mounting an overlay")
    if kind == "squashfs":
        why = _checked(["mksquashfs", source, image, "-quiet", "-noappend", "-no-progress"],
                       "mksquashfs")
        return why or _checked(["mount", "-t", "squashfs", "-o", "loop,ro", image, mount_point],
                               "mounting the squashfs image")
    with open(image, "wb") as f:
        f.truncate(_IMAGE_MIB[kind] << 20)
    makers = {"ext4": ["mkfs.ext4", "-q", "-F", image], "xfs": ["mkfs.xfs", "-q", "-f", image],
              "btrfs": ["mkfs.btrfs", "-q", "-f", image], "fat": ["mkfs.vfat", image],
              "exfat": ["mkfs.exfat", image], "ntfs": ["mkntfs", "-F", "-q", "-Q", image]}
    makers.update((ext, made + ["-q", "-F", image]) for ext, (made, _, _) in EXT_MOUNTS.items())
    make = makers[kind]
    why = _checked(make, make[0])
    if why:
        return why
    if kind in ("ext4", "xfs", "btrfs"):
        return _checked(["mount", "-t", kind, "-o", "loop", image, mount_point],
                        "mounting the %s image" % kind)
    if kind in EXT_MOUNTS:
        _, mount_type, options = EXT_MOUNTS[kind]
        options = "loop," + options if options else "loop"
        return _checked(["mount", "-t", mount_type, "-o", options, image, mount_point],
                        "mounting the %s image" % kind)
    if kind == "fat":
        # Every user may reach it (allow_other); FAT keeps no owners or
        # modes, and fusefat shows every file as the mounting user's, 0700.
        # Its threads (without -s) spin for ever when files are written at
        # once.
        return _checked(["fusefat", "-s", "-o", "rw+,allow_other", image, mount_point],
                        "fusefat")
    if kind == "exfat":
        # exfat-fuse wants a block device: a loop device, let go at the
        # unmount (mount -o loop).
        return _checked(["mount", "-t", "exfat-fuse", "-o", "loop", image, mount_point],
                        "mounting the exFAT image through exfat-fuse")
    return _checked(["ntfs-3g", image, mount_point], "ntfs-3g")


_FUSE_CONNECTIONS = "/sys/fs/fuse/connections"


def abort_fuse_server(device):
    """Cuts the connection to the FUSE server of the file system on
    `device` (st_dev), if it is one: a server that answers no more (fusefat
    can spin for ever) then ends, and the calls waiting on it fail."""
    connection = os.path.join(_FUSE_CONNECTIONS, str(os.minor(device)))
    if not os.path.isdir(connection):
        subprocess.run(["mount", "-t", "fusectl", "fusectl", _FUSE_CONNECTIONS],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with contextlib.suppress(OSError):
        with open(os.path.join(connection, "abort"), "w") as f:
            f.write("1")


def _unmount(mount_point, device=None):
    """Unmounts `mount_point` and what is mounted under it; a FUSE server
    ends by itself when its file system is gone, or when it is cut off
    from it (its `device`), where it does not answer the unmount."""
    try:
        subprocess.run(["umount", "-R", mount_point], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=20)
    except subprocess.TimeoutExpired:
        pass
    if device is not None:
        abort_fuse_server(device)
        _end_servers_of(os.path.dirname(mount_point))
    subprocess.run(["umount", "-R", "-l", mount_point], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def _end_servers_of(scratch):
    """Kills what still serves an image in the folder `scratch` (made by
    mounted(), named by no other process): a FUSE server that spins after it
    was cut off does not end by itself."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        with contextlib.suppress(OSError):
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                arguments = f.read().split(b"\0")
            if any(a.startswith(os.fsencode(scratch + "/")) for a in arguments):
                os.kill(int(pid), signal.SIGKILL)


_WINE_COPIES = []  # the folder of this process's own Wine prefixes, once made
WINE_SERVER_LINGER = 20  # seconds a server of theirs waits for a program, should -k miss it


def _wine_servers_here():
    """Gives this process's Wine programs (and nobody's) servers that see
    the mounts of its mount namespace: Wine's server opens the files for
    the programs that it serves, and the one started for the build's prefix
    (tests/wine_server.py) lives outside. Each prefix is copied, so that
    its first program here starts a server of its own, here, which ends
    with this process."""
    if _WINE_COPIES or not WINDOWS:
        return
    copies = tempfile.mkdtemp(prefix="qrbmp-wine-")
    os.chmod(copies, 0o755)
    _WINE_COPIES.append(copies)
    # Removed last (atexit runs the last registered first), once the
    # servers, which find their prefixes by them, are ended.
    atexit.register(shutil.rmtree, copies, True)
    wine = next((a for a in RUNNER if os.path.basename(a).startswith("wine")), "wine64")
    wineserver = os.path.join(os.path.dirname(wine), "wineserver")
    for variable in ("WINEPREFIX", "QRBMP_NOBODY_WINEPREFIX"):
        prefix = os.environ.get(variable)
        if not prefix or not os.path.isdir(prefix):
            continue
        owner = os.stat(prefix)
        home = os.path.join(copies, variable.lower())
        os.mkdir(home)
        os.chown(home, owner.st_uid, owner.st_gid)
        copy = os.path.join(home, "prefix")
        subprocess.run(["cp", "-a", prefix, copy], check=True)
        os.environ[variable] = copy
        as_owner = ["setpriv", "--reuid=%d" % owner.st_uid, "--regid=%d" % owner.st_gid,
                    "--clear-groups"] if owner.st_uid != os.geteuid() else []
        server = as_owner + ["env", "WINEPREFIX=" + copy, "HOME=" + home, wineserver]
        # Kept running between the runs (a server for each run would cost
        # seconds a run; the tests start one every few seconds), with the
        # prefix's background programs started now, not by a test's run,
        # whose output pipes they would hold open; their output goes nowhere
        # that ctest reads.
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                 "stderr": subprocess.DEVNULL}
        subprocess.run(server + ["-p%d" % WINE_SERVER_LINGER], **quiet)
        subprocess.run(server[:-1] + [wine, "wineboot", "--init"], **quiet)
        atexit.register(subprocess.run, server + ["-k"], stderr=subprocess.DEVNULL)


@contextlib.contextmanager
def mounted(test, kind, source=None):
    """A fresh folder, open to every user (mode 0777 where the file system
    keeps modes), on a file system of `kind` (one of FILE_SYSTEMS or
    EXT_MOUNTS) made for the test on an image in a fresh temporary folder
    and mounted in this process's own mount namespace; unmounted and removed afterwards. A
    read-only squashfs holds a copy of the folder `source` and is yielded
    itself. The test is skipped, with the reason, where the machine does
    not allow it (not root, no namespace, no tool, the kernel refuses the
    mount), decided by trying."""
    why = _own_mount_namespace()
    if why:
        test.skipTest("no %s mount: %s" % (kind, why))
    _wine_servers_here()
    missing = [tool for tool in _FILE_SYSTEM_TOOLS[kind] + ["mount", "umount"]
               if not shutil.which(tool)]
    if missing:
        test.skipTest("no %s mount: no %s command" % (kind, " or ".join(missing)))
    scratch = tempfile.mkdtemp(prefix="qrbmp-fs-")
    mount_point = os.path.join(scratch, "mnt")
    device = None
    try:
        # The images themselves on a tmpfs: nothing of them reaches a disk.
        why = _checked(["mount", "-t", "tmpfs", "-o", "size=1g", "qrbmp", scratch + "/"],
                       "mounting a tmpfs for the images")
        if why is None:
            os.chmod(scratch, 0o755)
            os.mkdir(mount_point)
            why = _make_and_mount(kind, scratch, mount_point, source)
        if why:
            test.skipTest("no %s mount: %s" % (kind, why))
        device = os.stat(mount_point).st_dev
        if kind == "squashfs":
            yield mount_point
            return
        folder = os.path.join(mount_point, "qrbmp-test")
        os.mkdir(folder)
        try:
            os.chmod(folder, 0o777)
        except OSError as error:
            if error.errno != errno.ENOSYS:  # fusefat sets no modes
                raise
        yield folder
    finally:
        _unmount(mount_point, device if kind in FUSE_FILE_SYSTEMS else None)
        _unmount(scratch)
        shutil.rmtree(scratch)


def fill_up(folder):
    """Fills the file system of `folder` to the last byte that this
    process may have, with a file of its own there, "filler": written until
    the file system refuses more, with ENOSPC (or EPERM: fusefat's answer
    on a full FAT)."""
    zeros = bytes(1 << 20)
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        for chunk in (1 << 20, 1 << 16, 1 << 12, 1 << 9, 1):
            while True:
                try:
                    if f.write(zeros[:chunk]) != chunk:
                        break
                except OSError as error:
                    if error.errno not in (errno.ENOSPC, errno.EPERM):
                        raise
                    break
