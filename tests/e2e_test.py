#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""End-to-end tests: run the built executable the way a user does.

Each test copies the executable into a fresh folder, runs it from another
current folder, and checks the exit status, standard output to the byte, an
empty standard error, and the whole "qr.bmp" against a picture drawn here
from the module matrix of the `qrencode` command-line tool. zbar checks that
the pictures read back as the input bytes.

    e2e_test.py --exe build/qrbmp [--runner WRAPPER ...] [--deny-tmpfile HELPER]
                [unittest options]
    e2e_test.py --exe build-windows/qrbmp.exe --windows --runner wine64 \
                --holder hold_file.exe --console-event console_event.exe \
                [unittest options]

With --windows the executable is the Windows build, started under Wine, and
the Windows cases run too. --sanitized marks an AddressSanitizer build.
--deny-tmpfile names the helper that refuses unnamed temporary files, for
the tests of the named-file fallback.

The random round trip reads QRBMP_ROUND_TRIPS texts (default 40, one for
each version) made from QRBMP_SEED (default 1, so that a run repeats the
last; "random" draws a new seed and prints it).
"""

import argparse
import errno
import os
import pty
import pwd
import random
import resource
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest


def parse_options():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runner", default="", help="command to start the executable with")
    parser.add_argument("--sanitized", action="store_true",
                        help="the executable is built with AddressSanitizer")
    parser.add_argument("--windows", action="store_true", help="the Windows build, under Wine")
    parser.add_argument("--holder", help="hold_file.exe, which holds a file open with no sharing")
    parser.add_argument("--raw-command",
                        help="raw_command.exe, which starts a program with a given command line")
    parser.add_argument("--deny-tmpfile", help="deny_tmpfile, which runs a command with unnamed "
                        "temporary files refused")
    parser.add_argument("--console-event", help="console_event.exe, which delivers console events")
    return parser.parse_known_args()


OPTIONS, UNITTEST_ARGS = parse_options()
EXE = os.path.abspath(OPTIONS.exe)
RUNNER = shlex.split(OPTIONS.runner)
SANITIZED = OPTIONS.sanitized
WINDOWS = OPTIONS.windows
HOLDER = OPTIONS.holder and os.path.abspath(OPTIONS.holder)
RAW_COMMAND = OPTIONS.raw_command and os.path.abspath(OPTIONS.raw_command)
DENY_TMPFILE = OPTIONS.deny_tmpfile and os.path.abspath(OPTIONS.deny_tmpfile)
CONSOLE_EVENT = OPTIONS.console_event and os.path.abspath(OPTIONS.console_event)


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


def letters(count, seed=0):
    """A text of `count` lower-case letters that is not one letter repeated."""
    return bytes(ord("a") + (i * 7 + seed) % 26 for i in range(count))


def module_matrix(text):
    """The symbol of `text` as rows of booleans (dark), top row first, from
    the qrencode tool at the same settings: level H, automatic version,
    8-bit hint, case sensitive."""
    with tempfile.NamedTemporaryFile() as source:
        source.write(text)
        source.flush()
        art = subprocess.run(
            ["qrencode", "-l", "H", "-s", "1", "-m", "0", "-t", "ASCII", "-r", source.name,
             "-o", "-"],
            check=True, stdout=subprocess.PIPE).stdout.decode("ascii")
    rows = art.splitlines()
    width = len(rows)
    return [[row.ljust(2 * width)[2 * x] == "#" for x in range(width)] for row in rows]


def expected_picture(text):
    """The whole BMP file for `text`, laid out by the format's rules:
    8 x 8 pixels a module, module row 0 stored first, no margin."""
    matrix = module_matrix(text)
    side = len(matrix) * 8
    pixels = b"".join(
        b"".join((DARK if dark else LIGHT) * 8 for dark in row) * 8 for row in matrix)
    file_header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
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


def zbar_read(path):
    """What zbar reads from the picture at `path`, as raw bytes, or None."""
    run = subprocess.run(["zbarimg", "--raw", "-q", "-Sbinary", path],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return run.stdout if run.returncode == 0 else None


# Windows hands a program its arguments in the ANSI code page, which is 1252
# under Wine with LC_ALL=C.UTF-8 (pin_locale). Every byte but NUL stands for
# one character there; Windows gives the five bytes that 1252 leaves
# undefined the C1 control characters of the same number.
def ansi_character(byte):
    try:
        return bytes([byte]).decode("cp1252")
    except UnicodeDecodeError:
        return chr(byte)


def command_line_argument(arg):
    """What to start the executable with so that it receives `arg`: bytes
    as they are on Linux; under Wine the text whose ANSI bytes they are, in
    UTF-8. A str is the text a user types."""
    if isinstance(arg, str):
        return arg.encode()
    if not WINDOWS:
        return arg
    return "".join(ansi_character(b) for b in arg).encode()


def symbol_bytes(typed, code_page="cp1252"):
    """The bytes that the Windows build puts in the symbol for the typed
    text: its bytes in the ANSI code page when that holds every character
    exactly, and otherwise the whole text in UTF-8."""
    try:
        ansi = typed.encode(code_page)
    except UnicodeEncodeError:
        return typed.encode()
    return ansi if ansi.decode(code_page) == typed else typed.encode()


def random_typed_text(rng, alphabet, size):
    """Characters drawn from `alphabet` until one more could take the text's
    bytes in the symbol past `size`."""
    text = ""
    while True:
        longer = text + rng.choice(alphabet)
        if len(symbol_bytes(longer)) > size:
            return text or longer
        text = longer


def windows_path(path):
    """The path under which Wine shows the Linux `path`."""
    return "Z:" + path.replace("/", "\\")


def symbol_width(picture):
    return struct.unpack_from("<i", picture, 18)[0] // 8


class Run:
    """One run's outcome."""

    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr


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

    def assert_outcome(self, run, status, stdout):
        self.assertEqual((run.status, run.stdout, run.stderr), (status, stdout, b""))

    def assert_written(self, run, text):
        self.assert_outcome(run, 0, b"")
        self.assertEqual(self.read_picture(), expected_picture(text))
        self.assertEqual(self.home_entries(), sorted([os.path.basename(self.exe), "qr.bmp"]))
        self.assertEqual(os.listdir(self.cwd), [])

    def assert_untouched(self, run, stdout):
        """A failed run: its message, status -1, and the old picture kept."""
        self.assert_outcome(run, FAILURE, stdout)
        self.assertEqual(self.read_picture(), OLD_PICTURE)
        self.assertEqual(self.home_entries(), sorted([os.path.basename(self.exe), "qr.bmp"]))


class Texts(ToolTestCase):
    CASES = [
        # label, arguments, text expected in the symbol, modules per side (None: any)
        ("short text", [b"Hello, world"], b"Hello, world", None),
        ("lower-case letters kept as they are", [b"abcdefg"], b"abcdefg", 21),
        ("eight letters take the next version", [b"abcdefgh"], b"abcdefgh", 25),
        ("longest text the largest symbol holds", [letters(1273)], letters(1273), 177),
        ("arguments after the first are ignored", [b"first", b"second", b"third"], b"first",
         None),
        ("a text that looks like an option", [b"--help"], b"--help", None),
        # On Windows the runtime splits the command line itself: no quote,
        # backslash or wildcard may be taken for syntax.
        ("quotes, backslashes and wildcards as typed", [b'say "hi" *.* C:\\dir\\'],
         b'say "hi" *.* C:\\dir\\', None),
        ("UTF-8 text travels as its bytes", ["grüße, 日本".encode()], "grüße, 日本".encode(),
         None),
        ("arbitrary bytes", [bytes(range(1, 256))], bytes(range(1, 256)), None),
    ]

    def test_texts_are_drawn_exactly_and_read_back(self):
        for label, args, text, width in self.CASES:
            with self.subTest(label):
                self.plant_old_picture()
                self.assert_written(self.run_tool(args), text)
                picture = self.read_picture()
                if width is not None:
                    self.assertEqual(symbol_width(picture), width)
                self.assertEqual(zbar_read(self.picture), text)

    def test_every_version_reads_back(self):
        for version, capacity in enumerate(BYTE_CAPACITY_H, start=1):
            with self.subTest(version=version):
                text = letters(capacity, seed=version)
                self.assert_outcome(self.run_tool([text]), 0, b"")
                self.assertEqual(symbol_width(self.read_picture()), 17 + 4 * version)
                self.assertEqual(zbar_read(self.picture), text)


    @unittest.skipIf(RUNNER, "a wrapped executable may have a path limit of its own")
    def test_a_folder_deeper_than_260_bytes(self):
        deep = self.home
        for i in range(12):
            deep = os.path.join(deep, "folder-%02d-" % i + "d" * 40)
        os.makedirs(deep)
        self.exe = shutil.copy2(EXE, deep)
        self.picture = os.path.join(deep, "qr.bmp")
        self.assertGreater(len(self.picture), 500)
        self.assert_outcome(self.run_tool([b"deep"]), 0, b"")
        self.assertEqual(self.read_picture(), expected_picture(b"deep"))


class Refusals(ToolTestCase):
    CASES = [
        ("no argument", [], b""),
        ("empty text", [b""], b"NULL returned"),
        ("one letter more than the largest symbol holds", [letters(1274)], b"NULL returned"),
    ]

    def test_refused_texts_leave_the_old_picture(self):
        for label, args, stdout in self.CASES:
            with self.subTest(label):
                self.plant_old_picture()
                self.assert_untouched(self.run_tool(args), stdout)

    def test_no_argument_creates_no_file(self):
        self.assert_outcome(self.run_tool([]), FAILURE, b"")
        self.assertEqual(self.home_entries(), [os.path.basename(self.exe)])


def mount_namespace_refusal():
    """Why this process may not hide /proc from a child behind a tmpfs in a
    mount namespace of its own, or None when it may: tried once."""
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


class FileFailures(ToolTestCase):
    def options_for_a_refused_user(self):
        """subprocess options that start the tool as a user whom the
        read-only folder self.home refuses; the test is skipped, with the
        reason, when no such user can be had."""
        probe = os.path.join(self.home, "probe")
        try:
            os.close(os.open(probe, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600))
        except PermissionError:
            return {}
        os.remove(probe)
        # This process passes file permissions (root, CAP_DAC_OVERRIDE), so
        # the user nobody runs the tool instead, if this process may start
        # one as nobody and nobody may reach the tool but not write beside it.
        why = "this process may write a read-only folder"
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
        script = ('test -x "$0" && cd "$1" || exit 3\n'
                  'touch "$2/probe" 2>/dev/null && exit 4\n'
                  'exit 0')
        try:
            tried = subprocess.run(["sh", "-c", script, self.exe, self.cwd, self.home],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   **options)
        except (OSError, subprocess.SubprocessError) as error:
            self.skipTest("%s, and may not start a process as nobody: %s" % (why, error))
        if tried.returncode == 3:
            self.skipTest("%s, and nobody may not run %s from %s" % (why, self.exe, self.cwd))
        if tried.returncode != 0:
            self.skipTest("%s, and so may nobody" % why)
        return options

    def test_folder_the_user_may_not_write(self):
        self.plant_old_picture()
        os.chmod(self.home, 0o555)
        options = self.options_for_a_refused_user()
        self.assert_untouched(self.run_tool([b"text"], **options), b"Unable to open file")

    def test_a_folder_where_the_picture_should_be(self):
        os.mkdir(self.picture)
        run = self.run_tool([b"text"])
        self.assert_outcome(run, FAILURE, b"Unable to open file")
        self.assertTrue(os.path.isdir(self.picture))
        self.assertEqual(self.home_entries(), sorted([os.path.basename(self.exe), "qr.bmp"]))

    def test_full_disk_keeps_the_old_picture(self):
        # A file-size limit below the new picture's size makes a write fail
        # as a full disk would; with SIGXFSZ at its default the tool must
        # still not be killed half-way.
        for label, ignore_signal in [("SIGXFSZ default", False), ("SIGXFSZ ignored", True)]:
            with self.subTest(label):
                if WINDOWS and not ignore_signal:
                    self.skipTest("Windows programs cannot ignore SIGXFSZ, which only the "
                                  "Linux limit under Wine raises; Windows reports a full disk "
                                  "as a failed write, as with SIGXFSZ ignored")
                self.plant_old_picture()
                run = self.run_tool([b"Hello, world"],
                                    preexec_fn=limit_file_size(100000, ignore_signal))
                self.assert_untouched(run, b"Unable to write file")

    @unittest.skipIf(RUNNER or SANITIZED, "a wrapped or sanitized tool's runtime needs /proc "
                     "itself")
    def test_no_path_of_its_own(self):
        # Without /proc the tool cannot learn where it lies, so it has nowhere
        # to write; it finds that out at the step where it would open the file.
        refusal = mount_namespace_refusal()
        if refusal:
            self.skipTest(refusal)
        self.plant_old_picture()
        hide_proc = 'mount -t tmpfs none /proc && exec "$0" "$@"'
        run = Run(subprocess.run(["unshare", "--mount", "sh", "-c", hide_proc, self.exe, "text"],
                                 cwd=self.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        self.assert_untouched(run, b"Unable to open file")

    def test_planted_symlink_is_replaced_not_followed(self):
        victim = os.path.join(self.root, "victim")
        with open(victim, "wb") as f:
            f.write(b"keep me")
        os.symlink(victim, self.picture)
        self.assert_written(self.run_tool([b"text"]), b"text")
        self.assertFalse(os.path.islink(self.picture))
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"keep me")

    @unittest.skipIf(WINDOWS, "Wine's server creates every file with its own umask, and "
                     "Windows files take their rights from the folder")
    def test_new_picture_gets_the_permissions_of_a_plain_create(self):
        for mask in (0o022, 0o077):
            with self.subTest(umask=oct(mask)):
                self.plant_old_picture()
                os.chmod(self.picture, 0o600 if mask == 0o022 else 0o666)
                plain = self.plain_create_mode(mask)
                run = self.run_tool([b"text"], preexec_fn=lambda: os.umask(mask))
                self.assert_written(run, b"text")
                self.assertEqual(stat.S_IMODE(os.stat(self.picture).st_mode), plain)

    def plain_create_mode(self, mask):
        """The permissions that a plain create (mode 0666) under umask `mask`
        gives a new file beside the tool, tried: 0666 less the umask, unless
        the folder has a default ACL, which then decides instead."""
        probe = os.path.join(self.home, "probe")
        old_mask = os.umask(mask)
        try:
            os.close(os.open(probe, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))
        finally:
            os.umask(old_mask)
        mode = stat.S_IMODE(os.stat(probe).st_mode)
        os.remove(probe)
        return mode

    def test_concurrent_runs_leave_one_complete_picture(self):
        texts = [letters(300 + i, seed=i) for i in range(16)]
        runs = [self.start_tool([t]) for t in texts]
        written = []
        for text, run in zip(texts, runs):
            stdout, stderr = run.communicate()
            if crowded_out(run.returncode, stdout, stderr):
                continue
            self.assertEqual((run.returncode, stdout, stderr), (0, b"", b""))
            written.append(text)
        self.assertIn(zbar_read(self.picture), written)
        text = zbar_read(self.picture)
        self.assertEqual(self.read_picture(), expected_picture(text))
        self.assertEqual(self.home_entries(), sorted([os.path.basename(self.exe), "qr.bmp"]))


class RoundTrip(ToolTestCase):
    # Alphabets that lead libqrencode to different segment modes: any byte
    # but NUL (which argv cannot carry), printable ASCII, and digits with
    # upper-case letters (numeric and alphanumeric segments). Windows takes
    # typed text, not bytes: printable ASCII, and text that code page 1252
    # cannot hold, which goes into the symbol as UTF-8.
    ALPHABETS = [
        ("any byte", bytes(range(1, 256))),
        ("printable", bytes(range(32, 127))),
        ("digits and capitals", b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"),
    ]
    WINDOWS_ALPHABETS = [
        ("printable", [chr(c) for c in range(32, 127)]),
        ("beyond 1252", list("Жизнь日本語한국어😀🎉ŁódźＡＢＣ " + "grüße €½ abc xyz")),
    ]

    def test_random_texts_read_back_exactly(self):
        # Each text's length lies in the range that one version holds as
        # 8-bit data, versions shuffled so that 40 texts cover all of them;
        # segments other than 8-bit data can only make the symbol smaller.
        count = int(os.environ.get("QRBMP_ROUND_TRIPS", "40"))
        seed = os.environ.get("QRBMP_SEED", "1")
        seed = random.randrange(1 << 32) if seed == "random" else int(seed)
        print("round trip: %d texts, QRBMP_SEED=%d" % (count, seed), file=sys.stderr)
        rng = random.Random(seed)
        versions = []
        while len(versions) < count:
            versions += rng.sample(range(1, 41), 40)
        alphabets = self.WINDOWS_ALPHABETS if WINDOWS else self.ALPHABETS
        for i, version in enumerate(versions[:count]):
            label, alphabet = alphabets[i % len(alphabets)]
            shortest = BYTE_CAPACITY_H[version - 2] + 1 if version > 1 else 1
            length = rng.randint(shortest, BYTE_CAPACITY_H[version - 1])
            if WINDOWS:
                typed = random_typed_text(rng, alphabet, length)
                text = symbol_bytes(typed)
            else:
                typed = text = bytes(rng.choice(alphabet) for _ in range(length))
            with self.subTest(seed=seed, text=i, version=version, length=length, alphabet=label):
                self.assert_written(self.run_tool([typed]), text)
                self.assertLessEqual(symbol_width(self.read_picture()), 17 + 4 * version)
                self.assert_reads_back(text)

    def assert_reads_back(self, text):
        read = zbar_read(self.picture)
        if read == text:
            return
        # zbar 0.23 reads about one in a hundred large symbols as their
        # text followed by a dozen or more digits that are not in it. The
        # picture is exactly libqrencode's symbol (checked above), and zbar
        # misreads some of them drawn upright with a quiet zone too, so the
        # fault is zbar's. Only that misreading is let through.
        self.assertIsNotNone(read, "zbar found no symbol")
        self.assertEqual(read[:len(text)], text)
        self.assertTrue(read[len(text):].isdigit(), read[len(text):])
        print("zbar added %r to a %d-byte text" % (read[len(text):], len(text)), file=sys.stderr)


def crowded_out(status, stdout, stderr):
    """Whether a run among others that ran at once was refused because
    they kept the picture busy: Windows refuses to replace a file that
    another run still has open in the moment after moving it into place, as
    it refuses one that another program has open, and the Windows build
    gives up after trying for a second."""
    return WINDOWS and (status, stdout, stderr) == (FAILURE, b"Unable to open file", b"")


class UnderLoad(ToolTestCase):
    def test_64_runs_at_once_some_on_a_full_disk(self):
        # Every fourth run may write only 100000 bytes, less than any
        # picture; it must fail alone, and take no other run down with it.
        # Under Wine a file-size limit kills a Windows program by SIGXFSZ,
        # which no full Windows disk does, so the limited runs are the
        # Linux build's alone.
        runs = []
        for i in range(64):
            text = letters(20 + 9 * i, seed=i)
            limited = i % 4 == 3 and not WINDOWS
            options = {"preexec_fn": limit_file_size(100000)} if limited else {}
            runs.append((text, limited, self.start_tool([text], **options)))
        written = []
        for text, limited, run in runs:
            stdout, stderr = run.communicate()
            with self.subTest(length=len(text), limited=limited):
                if limited:
                    self.assertEqual((run.returncode, stdout, stderr),
                                     (FAILURE, b"Unable to write file", b""))
                elif not crowded_out(run.returncode, stdout, stderr):
                    self.assertEqual((run.returncode, stdout, stderr), (0, b"", b""))
                    written.append(text)
        text = zbar_read(self.picture)
        self.assertIn(text, written)
        self.assertEqual(self.read_picture(), expected_picture(text))
        self.assertEqual(self.home_entries(), sorted([os.path.basename(self.exe), "qr.bmp"]))
        self.assertEqual(os.listdir(self.cwd), [])


CATCHABLE_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE]


def unnamed_files_offered(folder):
    """Whether the file system of `folder` offers unnamed temporary files,
    found by making one."""
    try:
        os.close(os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600))
        return True
    except OSError as error:
        if error.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL, errno.ENOSYS):
            return False
        raise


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


class Stopped:
    """One run stopped by a signal: what it gave and what it left."""

    def __init__(self, delay, run, stdout, stderr, slot):
        self.delay = delay
        self.status = run.returncode
        self.output = stdout + stderr
        self.left = {}
        for name in sorted(os.listdir(slot.home)):
            if os.path.join(slot.home, name) != slot.exe:
                with open(os.path.join(slot.home, name), "rb") as f:
                    self.left[name] = f.read()
        self.picture = self.left.pop("qr.bmp", None)

    def __repr__(self):
        return "<delay %.2f ms, status %s, output %r, picture of %s bytes, others %s>" % (
            self.delay * 1e3, self.status, self.output,
            None if self.picture is None else len(self.picture),
            {name: len(data) for name, data in self.left.items()})


@unittest.skipIf(WINDOWS, "Windows has no such signals; its console events are tested with "
                 "the Windows build's own cases")
@unittest.skipIf(RUNNER, "under a runner a run takes seconds, mostly the runner's own start, so "
                 "random moments seldom fall in the tool's steps, and strace's signals would "
                 "meet the runner's own system calls; the plain and the sanitizer builds run "
                 "these")
class Interrupts(ToolTestCase):
    """Runs of the largest symbol stopped by a signal at random moments, a
    few at once, each in a folder of its own: the picture is the whole old
    or the whole new one, nothing else is left, and a catchable signal still
    ends the run."""

    TEXT = letters(1273)
    OLD = b"the picture of an earlier run\n" * 40
    AT_ONCE = 4  # runs at a time
    RUNS = 40  # for each kind of signal

    def setUp(self):
        super().setUp()
        self.new = expected_picture(self.TEXT)
        self.slots = [Slot(os.path.join(self.root, "slot-%d" % i)) for i in range(self.AT_ONCE)]
        self.rng = random.Random(8)
        # The runs start with the signals at their default actions (this
        # process may have inherited some ignored), and SIGQUIT dumps no core.
        for number in CATCHABLE_SIGNALS:
            if number != signal.SIGPIPE and signal.getsignal(number) == signal.SIG_IGN:
                signal.signal(number, signal.SIG_DFL)
                self.addCleanup(signal.signal, number, signal.SIG_IGN)
        core = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, core[1]))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, core)

    def run_in_slots(self, jobs, run_one):
        """Calls run_one(slot, job) for every job, AT_ONCE at a time, each
        slot busy with one job at a time; returns the results in job order."""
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

        threads = [threading.Thread(target=work, args=(slot,)) for slot in self.slots]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for result in results:
            if isinstance(result, Exception):
                raise result
        return results

    def start(self, slot, prefix):
        for name in os.listdir(slot.home):
            if os.path.join(slot.home, name) != slot.exe:
                os.remove(os.path.join(slot.home, name))
        with open(slot.picture, "wb") as f:
            f.write(self.OLD)
        return subprocess.Popen(prefix + [slot.exe, self.TEXT], cwd=slot.cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_length(self, prefix):
        """The median length of a whole run on its own, counted as stop_runs
        counts its moments; the runs must work."""
        slot = self.slots[0]
        lengths = []
        for _ in range(5):
            began = time.monotonic()
            run = self.start(slot, prefix)
            stdout, stderr = run.communicate()
            lengths.append(time.monotonic() - began)
            outcome = Stopped(lengths[-1], run, stdout, stderr, slot)
            self.assertEqual((outcome.status, outcome.output, list(outcome.left)), (0, b"", []),
                             outcome)
            self.assertTrue(outcome.picture == self.new, outcome)
        return sorted(lengths)[2]

    def stop_runs(self, signals, prefix=()):
        """RUNS runs for each signal, each sent its signal at a moment drawn
        from the length of a whole run and a little more, so that some
        finish first; returns the outcomes for each signal."""
        prefix = list(prefix)
        length = self.run_length(prefix)
        jobs = [(number, self.rng.uniform(0, 1.2 * length)) for number in signals
                for _ in range(self.RUNS)]

        def run_stopped(slot, job):
            number, delay = job
            began = time.monotonic()
            run = self.start(slot, prefix)
            time.sleep(max(0, began + delay - time.monotonic()))
            run.send_signal(number)
            stdout, stderr = run.communicate()
            return number, Stopped(delay, run, stdout, stderr, slot)

        outcomes = {number: [] for number in signals}
        for number, outcome in self.run_in_slots(jobs, run_stopped):
            outcomes[number].append(outcome)
        return outcomes

    def assert_some_ended_by(self, number, runs):
        # The moments fall within the runs, not all after them. (Where a
        # run is when its signal comes is not known exactly here: with runs
        # at once, a run starts some time after it is asked to. The step
        # test checks that a signal ends a run at its hardest moments.)
        self.assertIn(-number, [outcome.status for outcome in runs], runs)

    def assert_whole_picture(self, outcome):
        self.assertEqual(outcome.output, b"", outcome)
        self.assertIsNotNone(outcome.picture, outcome)
        self.assertTrue(outcome.picture in (self.OLD, self.new), outcome)
        if outcome.status == 0:
            self.assertTrue(outcome.picture == self.new, outcome)

    def assert_ended_by_signals(self, outcomes):
        for number, runs in outcomes.items():
            with self.subTest(signal=signal.Signals(number).name):
                for outcome in runs:
                    self.assert_whole_picture(outcome)
                    self.assertIn(outcome.status, (0, -number), outcome)
                    self.assertEqual(list(outcome.left), [], outcome)
                self.assert_some_ended_by(number, runs)

    def test_catchable_signals_leave_nothing_behind(self):
        self.assert_ended_by_signals(self.stop_runs(CATCHABLE_SIGNALS))

    def test_an_ignored_signal_stays_ignored(self):
        # As under nohup: SIGHUP ignored when the tool starts.
        self.addCleanup(signal.signal, signal.SIGHUP, signal.getsignal(signal.SIGHUP))
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        for label, refused in [("unnamed file", False), ("named file", True)]:
            with self.subTest(label):
                prefix = self.refusing_unnamed_files() if refused else []
                for outcome in self.stop_runs([signal.SIGHUP], prefix)[signal.SIGHUP]:
                    self.assertEqual((outcome.status, outcome.output, list(outcome.left)),
                                     (0, b"", []), outcome)
                    self.assertTrue(outcome.picture == self.new, outcome)

    def test_sigkill_leaves_nothing_but_the_residual(self):
        # A run killed between naming the finished file and the rename over
        # "qr.bmp" (two system calls, see the README) leaves that file, whole;
        # the step test below takes that moment exactly. Random moments hit
        # it seldom (about 1 run in 300 here), and nothing else may be left.
        if not unnamed_files_offered(self.home):
            self.skipTest("the file system here offers no unnamed temporary files, so a "
                          "killed run may leave its named file, as the README says")
        runs = self.stop_runs([signal.SIGKILL])[signal.SIGKILL]
        named = 0
        for outcome in runs:
            self.assert_whole_picture(outcome)
            self.assertIn(outcome.status, (0, -signal.SIGKILL), outcome)
            if outcome.left:
                self.assert_residual(outcome)
                named += 1
        print("%d of %d killed runs left the named new picture" % (named, len(runs)),
              file=sys.stderr)
        self.assert_some_ended_by(signal.SIGKILL, runs)

    def assert_residual(self, outcome):
        """The one thing a killed run may leave: the whole new picture under
        the one other name, "qr.bmp" still the old one."""
        self.assertEqual(len(outcome.left), 1, outcome)
        name, data = next(iter(outcome.left.items()))
        self.assertRegex(name, r"^qr\.bmp\.[a-z2-7]{6}$", outcome)
        self.assertTrue(data == self.new and outcome.picture == self.OLD, outcome)

    def refusing_unnamed_files(self):
        """The command prefix that refuses unnamed temporary files to the
        tool, which must then fall back to a named file."""
        if not DENY_TMPFILE:
            self.skipTest("needs --deny-tmpfile, the helper that refuses unnamed temporary files")
        probe = subprocess.run([DENY_TMPFILE, "true"], stderr=subprocess.PIPE)
        if probe.returncode == 125:
            self.skipTest("unnamed files cannot be refused here: %s" % probe.stderr.decode())
        self.assertEqual(probe.returncode, 0)
        return [DENY_TMPFILE]

    def test_catchable_signals_where_unnamed_files_are_refused(self):
        # The helper checks that an unnamed file is refused before it starts
        # the tool, so the runs that work (run_length checks them) have
        # used a named file.
        prefix = self.refusing_unnamed_files()
        self.assert_ended_by_signals(self.stop_runs(CATCHABLE_SIGNALS, prefix))

    # The moments that random ones seldom hit, each taken exactly: strace
    # sends the signal as the tool enters the system call, and the run must
    # end by it with the picture that step leaves and nothing else.
    STEP_CASES = [
        # label, unnamed files refused, system call, signal, picture left
        ("writing the unnamed file", False, "writev", signal.SIGINT, "old"),
        ("naming it", False, "linkat", signal.SIGTERM, "new"),
        ("renaming it over qr.bmp", False, "rename", signal.SIGHUP, "new"),
        ("writing the named file", True, "writev", signal.SIGQUIT, "old"),
        ("renaming the named file", True, "rename", signal.SIGPIPE, "new"),
        # SIGKILL cannot wait: it ends the run as the call begins.
        ("killed while writing the unnamed file", False, "writev", signal.SIGKILL, "old"),
        ("killed before naming it", False, "linkat", signal.SIGKILL, "old"),
        ("killed after naming it, before the rename", False, "rename", signal.SIGKILL,
         "residual"),
    ]

    def test_a_signal_at_each_step(self):
        if subprocess.run(["strace", "-qq", "-o", os.devnull, "true"],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("strace cannot trace here")
        slot = self.slots[0]
        for label, refused, call, number, left in self.STEP_CASES:
            with self.subTest(label):
                prefix = ["strace", "-qq", "-o", os.devnull, "-e", "trace=" + call, "-e",
                          "inject=%s:signal=%s" % (call, signal.Signals(number).name)]
                if refused:
                    prefix += self.refusing_unnamed_files()
                run = self.start(slot, prefix)
                stdout, stderr = run.communicate()
                outcome = Stopped(0, run, stdout, stderr, slot)
                self.assertEqual((outcome.status, outcome.output), (-number, b""), outcome)
                if left == "residual":
                    self.assert_residual(outcome)
                    continue
                self.assertEqual(list(outcome.left), [], outcome)
                self.assertTrue(outcome.picture == (self.OLD if left == "old" else self.new),
                                outcome)


@unittest.skipIf(WINDOWS, "a limit on address space under Wine would bound Wine's memory "
                 "with the tool's")
@unittest.skipIf(SANITIZED or RUNNER, "AddressSanitizer and valgrind reserve address space of "
                 "their own, so a limit on it does not measure what the tool needs")
class OutOfMemory(ToolTestCase):
    def run_limited(self, text, limit):
        def apply():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        return self.run_tool([text], preexec_fn=apply)

    def test_a_memory_limit_below_the_largest_picture(self):
        # The least address space with which a short text is still written,
        # to 64 KiB, and 4 MiB more: room to encode the longest text, but not
        # for its 7.6 MiB picture.
        works, fails = 1 << 30, 1 << 20
        self.assertEqual(self.run_limited(b"Hello", works).status, 0)
        while works - fails > 64 << 10:
            middle = (works + fails) // 2
            if self.run_limited(b"Hello", middle).status == 0:
                works = middle
            else:
                fails = middle
        limit = works + (4 << 20)
        self.plant_old_picture()
        self.assert_untouched(self.run_limited(letters(1273), limit), b"Out of memory")
        self.assert_written(self.run_limited(b"Hello", limit), b"Hello")


@unittest.skipUnless(WINDOWS, "Windows build only")
class WindowsPaths(ToolTestCase):
    """The Windows build: the 260-byte path buffer, the ANSI code page and
    the exclusive open."""

    def move_executable(self, directory_bytes, name):
        """Moves the executable to a new folder whose Windows path is
        `directory_bytes` long, under the name `name`."""
        folder = os.path.join(self.root, "deep")
        while len(windows_path(folder)) < directory_bytes:
            room = directory_bytes - len(windows_path(folder)) - 1
            folder = os.path.join(folder, "d" * min(room, 200))
        self.assertEqual(len(windows_path(folder)), directory_bytes)
        os.makedirs(folder)
        self.home = folder
        self.exe = os.path.join(folder, name)
        self.picture = os.path.join(folder, "qr.bmp")
        shutil.copy2(EXE, self.exe)

    PATH_CASES = [
        # label, bytes of the directory part, executable name, bytes of the
        # executable's path, written
        ("directory part of 252 bytes", 252, "qr.exe", 259, True),
        ("directory part of 253 bytes", 253, "q.exe", 259, False),
        ("executable path cut short to fit 260 bytes", 252, "qrbmp.exe", 262, False),
    ]

    def test_path_buffer_of_260_bytes(self):
        for label, directory_bytes, name, path_bytes, written in self.PATH_CASES:
            with self.subTest(label):
                self.move_executable(directory_bytes, name)
                self.assertEqual(len(windows_path(self.exe)), path_bytes)
                if written:
                    self.assert_written(self.run_tool([b"text"]), b"text")
                else:
                    self.plant_old_picture()
                    self.assert_untouched(self.run_tool([b"text"]), b"Unable to open file")
                shutil.rmtree(os.path.join(self.root, "deep"))

    def test_picture_held_open_by_another_program(self):
        self.plant_old_picture()
        holder = subprocess.Popen(RUNNER + [HOLDER, windows_path(self.picture)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            started = time.monotonic()
            self.assert_untouched(self.run_tool([b"text"]), b"Unable to open file")
            # Only after a second of tries, in case the holder lets go.
            self.assertGreaterEqual(time.monotonic() - started, 0.9)
        finally:
            holder.stdin.close()
            holder.wait()
            holder.stdout.close()
        self.assert_written(self.run_tool([b"text"]), b"text")


@unittest.skipUnless(WINDOWS, "Windows build only")
class WindowsText(ToolTestCase):
    """The text as typed, under code page 1252: its ANSI bytes where 1252
    holds every character exactly, otherwise all of it in UTF-8."""

    CASES = [
        # label, typed text, bytes in the symbol (None: refused as too long)
        ("ASCII", "Hello, world", b"Hello, world"),
        ("1252 holds every character", "grüße € ½ — “x”",
         bytes.fromhex("67 72 FC DF 65 20 80 20 BD 20 97 20 93 78 94")),
        ("Japanese", "日本語", "日本語".encode()),
        ("Cyrillic", "Жизнь", "Жизнь".encode()),
        ("a character beyond the Basic Multilingual Plane", "smile 😀", "smile 😀".encode()),
        ("a character that 1252 shows only as a look-alike", "Łódź", "Łódź".encode()),
        ("full-width letters", "ＡＢＣ", "ＡＢＣ".encode()),
        ("never a mix: all of it in UTF-8", "grüße, 日本", "grüße, 日本".encode()),
        ("424 characters of 3 UTF-8 bytes fit", "日" * 424, ("日" * 424).encode()),
        ("425 do not", "日" * 425, None),
    ]

    def test_typed_text_is_held_exactly(self):
        for label, typed, text in self.CASES:
            with self.subTest(label):
                self.plant_old_picture()
                run = self.run_tool([typed])
                if text is None:
                    self.assert_untouched(run, b"NULL returned")
                    continue
                self.assert_written(run, text)
                self.assertEqual(zbar_read(self.picture), text)


@unittest.skipUnless(WINDOWS and RAW_COMMAND, "Windows build only, with raw_command.exe")
class WindowsCommandLine(ToolTestCase):
    """Command lines handed over as they stand, with no re-quoting: the text
    is the first argument as the C runtime splits the narrow command line,
    which raw_command.exe prints for each line."""

    TAILS = [
        ("a plain word", "plain"),
        ("the first of several words", "say hi there"),
        ("a quoted argument", '"two words" more'),
        ("quotes in the middle of a word", 'a"b c"d e'),
        ("doubled quotes inside quotes", '"say ""hi"" there" more'),
        ("four quotes", '""""'),
        ("an escaped quote", r'a\"b c'),
        ("backslashes before an escaped quote", r'a\\\"b c'),
        ("an even run of backslashes before a quote", r'a\\\\"b c" d'),
        ("backslashes not before a quote", r'C:\dir\ next'),
        ("a trailing backslash inside quotes", r'"C:\dir\\" next'),
        ("an unterminated quote", '"open to the end'),
        ("tabs and spaces around it", "\t  tabbed\t  next"),
        ("wildcards", "*.* ?"),
        ("an empty argument", '"" next'),
        ("no argument, only spaces", "   "),
        ("a lone surrogate, not valid UTF-16", "a%uD800b"),
    ]

    def start_raw(self, exe, tail):
        return Run(subprocess.run(RUNNER + [RAW_COMMAND, "--start", windows_path(exe), tail],
                                  cwd=self.cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE))

    def test_first_argument_as_the_runtime_splits_it(self):
        for label, tail in self.TAILS:
            with self.subTest(label):
                probe = self.start_raw(RAW_COMMAND, tail)
                self.assertEqual((probe.status, probe.stderr), (0, b""))
                printed = probe.stdout.strip()
                self.plant_old_picture()
                run = self.start_raw(self.exe, tail)
                if printed == b"no argument":
                    self.assert_untouched(run, b"")
                elif printed == b"":
                    self.assert_untouched(run, b"NULL returned")
                else:
                    self.assert_written(run, bytes.fromhex(printed.decode()))


@unittest.skipUnless(WINDOWS and RAW_COMMAND, "Windows build only, with raw_command.exe")
class WindowsCodePage932(ToolTestCase):
    """Under code page 932 (Shift JIS), in a Wine prefix of its own with a
    Japanese locale made here: the text as typed, and names whose characters
    end in the byte of a backslash."""

    @classmethod
    def setUpClass(cls):
        cls.place = tempfile.mkdtemp(prefix="qrbmp-cp932-")
        try:
            cls.env = cls.japanese_wine(cls.place)
        except BaseException:
            shutil.rmtree(cls.place)
            raise

    @classmethod
    def japanese_wine(cls, place):
        locales = os.path.join(place, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                               os.path.join(locales, "ja_JP.UTF-8")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not os.path.isdir(os.path.join(locales, "ja_JP.UTF-8")):
            raise unittest.SkipTest("localedef cannot make ja_JP.UTF-8 here: %s"
                                    % made.stdout.decode(errors="replace").strip())
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
        env.update(LOCPATH=locales, LC_ALL="ja_JP.UTF-8", LANG="ja_JP.UTF-8",
                   WINEPREFIX=os.path.join(place, "prefix"))
        os.mkdir(env["WINEPREFIX"])
        subprocess.run(RUNNER + ["wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return env

    @classmethod
    def tearDownClass(cls):
        wine = [part for part in RUNNER if os.path.basename(part).startswith("wine")][-1]
        wineserver = os.path.join(os.path.dirname(wine), "wineserver")
        subprocess.run([wineserver, "-k"], env=cls.env)
        subprocess.run([wineserver, "-w"], env=cls.env)
        shutil.rmtree(cls.place)

    def run_tool(self, args, **options):
        return super().run_tool(args, env=self.env, **options)

    def test_the_prefix_runs_in_code_page_932(self):
        probe = Run(subprocess.run(RUNNER + [RAW_COMMAND, "--start", windows_path(RAW_COMMAND),
                                             "日本"],
                                   env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        self.assertEqual(probe.stdout.strip(), b"93fa967b")

    CASES = [
        # label, typed text, bytes in the symbol
        ("Shift JIS holds every character", "日本", bytes.fromhex("93 FA 96 7B")),
        ("932 holds Cyrillic too", "Жизнь", bytes.fromhex("84 47 84 79 84 78 84 7E 84 8E")),
        ("Korean, which 932 cannot hold", "한국어", "한국어".encode()),
        ("a look-alike in 932", "grüße", "grüße".encode()),
    ]

    def test_typed_text_is_held_exactly(self):
        for label, typed, text in self.CASES:
            with self.subTest(label):
                self.plant_old_picture()
                self.assert_written(self.run_tool([typed]), text)
                self.assertEqual(zbar_read(self.picture), text)

    def test_names_whose_characters_end_in_a_backslash_byte(self):
        # "ソ" is 83 5C in 932: its second byte is a backslash's. The picture
        # goes beside "ソフト.exe", in a folder of that name too, and not to a
        # file named after the first byte of "ソ".
        os.remove(self.exe)
        for folder in ("app", "ソフト"):
            with self.subTest(folder=folder):
                self.home = os.path.join(self.root, folder)
                os.makedirs(self.home, exist_ok=True)
                self.exe = shutil.copy2(EXE, os.path.join(self.home, "ソフト.exe"))
                self.picture = os.path.join(self.home, "qr.bmp")
                self.assert_written(self.run_tool(["テキスト"]),
                                    bytes.fromhex("83 65 83 4C 83 58 83 67"))


STATUS_CONTROL_C_EXIT = 0xC000013A


@unittest.skipUnless(WINDOWS and CONSOLE_EVENT, "Windows build only, with console_event.exe")
class WindowsInterrupts(ToolTestCase):
    """Runs of the largest symbol stopped while the new file exists: it must
    not outlive the run, and "qr.bmp" stays the whole old or the whole new
    picture."""

    TEXT = letters(1273)

    def new_files(self):
        return [name for name in self.home_entries() if name.startswith("~qr")]

    def assert_whole_and_alone(self, *pictures):
        """"qr.bmp" is one of `pictures`, byte for byte, and alone."""
        self.assertTrue(self.read_picture() in pictures, "not the picture expected")
        self.assertEqual(self.home_entries(), sorted([os.path.basename(self.exe), "qr.bmp"]))
        self.assertEqual(os.listdir(self.cwd), [])

    def test_console_events_leave_no_new_file(self):
        # console_event.exe starts the tool and, at a random moment in the
        # 4 ms after the new file appears, holds the tool's thread still and
        # delivers the event: it finds the file being written, being moved
        # (the event then waits for the move), or in place. Earlier moments
        # find no file to leave. Under Wine the console sends Ctrl-C alone,
        # to the programs of a console that Wine makes for a program whose
        # input is a terminal; the other two events come as Windows
        # delivers every console event, as a thread started in the process
        # at its CtrlRoutine, and need no console.
        new_picture = expected_picture(self.TEXT)
        rng = random.Random(7)
        pattern = windows_path(self.home) + "\\~qr*"
        for event in ("ctrl-c", "ctrl-break", "close"):
            with self.subTest(event):
                interrupted_before_move = 0
                for _ in range(25):
                    self.plant_old_picture()
                    delay = rng.randrange(4000)
                    terminal, console = pty.openpty() if event == "ctrl-c" else (None, None)
                    try:
                        run = Run(subprocess.run(
                            RUNNER + [CONSOLE_EVENT, event, pattern, str(delay),
                                      windows_path(self.exe), self.TEXT],
                            cwd=self.cwd, stdin=console or subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE))
                    finally:
                        if console is not None:
                            os.close(console)
                            os.close(terminal)
                    self.assertIn(run.stdout, [b"exit 0x00000000\r\n", b"exit 0x%08x\r\n"
                                               % STATUS_CONTROL_C_EXIT], "delay %d" % delay)
                    self.assertEqual((run.status, run.stderr), (0, b""))
                    if int(run.stdout.split()[1], 16) == 0:
                        self.assert_whole_and_alone(new_picture)
                        continue
                    self.assert_whole_and_alone(OLD_PICTURE, new_picture)
                    if self.read_picture() == OLD_PICTURE:
                        interrupted_before_move += 1
                if not interrupted_before_move:
                    self.skipTest("no %s came before the move: the tool moved its picture "
                                  "sooner than the moments chosen" % event)

    def test_ended_abruptly_while_writing(self):
        # A process ended without warning (TerminateProcess, a crash; under
        # Wine its Linux process killed) runs no code of its own: the new
        # file must go by itself. Each run is frozen once its new file holds
        # its first bytes; one frozen in the middle of the write is killed,
        # any other thawed and left to finish.
        new_picture = expected_picture(self.TEXT)
        killed = 0
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                self.plant_old_picture()
                run = self.start_tool([self.TEXT])
                size = self.freeze_once_written_to(run)
                if size is not None and 0 < size < len(new_picture):
                    os.kill(run.pid, signal.SIGKILL)
                    run.communicate()
                    killed += 1
                    self.wait_for_new_files_to_go()
                    self.assert_whole_and_alone(OLD_PICTURE)
                    continue
                if size is not None:
                    os.kill(run.pid, signal.SIGCONT)
                stdout, stderr = run.communicate()
                self.assertEqual((run.returncode, stdout, stderr), (0, b"", b""))
                self.assert_whole_and_alone(new_picture)
        if not killed:
            self.skipTest("no run was caught in the middle of its write")

    def freeze_once_written_to(self, run):
        """Stops `run` (SIGSTOP) as soon as its new file holds a byte, and
        gives that file's size then, or None if the run ends first."""
        while run.poll() is None:
            for name in self.new_files():
                path = os.path.join(self.home, name)
                try:
                    if os.stat(path).st_size == 0:
                        continue
                    os.kill(run.pid, signal.SIGSTOP)
                    return os.stat(path).st_size
                except FileNotFoundError:  # moved into place meanwhile
                    return 0
        return None

    def wait_for_new_files_to_go(self):
        # Wine's server closes a killed process's files once it notices the
        # end, a moment after the process is reaped.
        deadline = time.monotonic() + 10
        while self.new_files() and time.monotonic() < deadline:
            time.sleep(0.01)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + UNITTEST_ARGS, verbosity=2)
