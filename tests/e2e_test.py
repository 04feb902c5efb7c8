#!/usr/bin/env python3
"""End-to-end tests: run the built executable the way a user does.

Each test copies the executable into a fresh folder, runs it from another
current folder, and checks the exit status, standard output to the byte, an
empty standard error, and the whole "qr.bmp" against a picture drawn here
from the module matrix of the `qrencode` command-line tool. zbar checks that
the pictures read back as the input bytes.

    e2e_test.py --exe build/qrbmp [--runner WRAPPER ...] [unittest options]
    e2e_test.py --exe build-windows/qrbmp.exe --windows --runner wine64 \
                --holder hold_file.exe --console-event console_event.exe \
                [unittest options]

With --windows the executable is the Windows build, started under Wine, and
the Windows cases run too. --sanitized marks an AddressSanitizer build.

The random round trip reads QRBMP_ROUND_TRIPS texts (default 40, one for
each version) made from QRBMP_SEED (default 1, so that a run repeats the
last; "random" draws a new seed and prints it).
"""

import argparse
import os
import random
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import unittest


def parse_options():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runner", default="", help="command to start the executable with")
    parser.add_argument("--sanitized", action="store_true",
                        help="the executable is built with AddressSanitizer")
    parser.add_argument("--windows", action="store_true", help="the Windows build, under Wine")
    parser.add_argument("--holder", help="hold_file.exe, which holds a file open with no sharing")
    parser.add_argument("--console-event", help="console_event.exe, which delivers console events")
    return parser.parse_known_args()


OPTIONS, UNITTEST_ARGS = parse_options()
EXE = os.path.abspath(OPTIONS.exe)
RUNNER = shlex.split(OPTIONS.runner)
SANITIZED = OPTIONS.sanitized
WINDOWS = OPTIONS.windows
HOLDER = OPTIONS.holder and os.path.abspath(OPTIONS.holder)
CONSOLE_EVENT = OPTIONS.console_event and os.path.abspath(OPTIONS.console_event)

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
        import resource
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
# under Wine with LANG=C.UTF-8. Every byte but NUL stands for one character
# there; Windows gives the five bytes that 1252 leaves undefined the C1
# control characters of the same number.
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


class FileFailures(ToolTestCase):
    def test_folder_the_user_may_not_write(self):
        self.plant_old_picture()
        options = {}
        if os.geteuid() == 0:
            os.chmod(self.cwd, 0o777)
            options = {"user": "nobody", "group": "nogroup"}
            if WINDOWS:
                # Wine runs only for the owner of its prefix.
                prefix = os.environ.get("QRBMP_NOBODY_WINEPREFIX")
                if not prefix:
                    self.skipTest("no Wine prefix for nobody (QRBMP_NOBODY_WINEPREFIX)")
                options["env"] = dict(os.environ, WINEPREFIX=prefix,
                                      HOME=os.path.dirname(prefix))
        os.chmod(self.home, 0o555)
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

    @unittest.skipUnless(sys.platform.startswith("linux") and os.geteuid() == 0
                         and shutil.which("unshare") and not RUNNER and not SANITIZED,
                         "needs root and unshare to hide /proc from the tool, and a tool "
                         "whose runtime does not need /proc itself")
    def test_no_path_of_its_own(self):
        # Without /proc the tool cannot learn where it lies, so it has nowhere
        # to write; it finds that out at the step where it would open the file.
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
                run = self.run_tool([b"text"], preexec_fn=lambda: os.umask(mask))
                self.assert_written(run, b"text")
                self.assertEqual(stat.S_IMODE(os.stat(self.picture).st_mode), 0o666 & ~mask)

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


@unittest.skipIf(WINDOWS, "the Windows command line carries text in the ANSI code page, not as "
                 "arbitrary bytes; the Linux build runs this")
class RoundTrip(ToolTestCase):
    # Alphabets that lead libqrencode to different segment modes: any byte
    # but NUL (which argv cannot carry), printable ASCII, and digits with
    # upper-case letters (numeric and alphanumeric segments).
    ALPHABETS = [
        ("any byte", bytes(range(1, 256))),
        ("printable", bytes(range(32, 127))),
        ("digits and capitals", b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"),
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
        for i, version in enumerate(versions[:count]):
            label, alphabet = self.ALPHABETS[i % len(self.ALPHABETS)]
            shortest = BYTE_CAPACITY_H[version - 2] + 1 if version > 1 else 1
            length = rng.randint(shortest, BYTE_CAPACITY_H[version - 1])
            text = bytes(rng.choice(alphabet) for _ in range(length))
            with self.subTest(seed=seed, text=i, version=version, length=length, alphabet=label):
                self.assert_written(self.run_tool([text]), text)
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

    def test_typed_text_travels_in_the_ansi_code_page(self):
        # What 1252 cannot show arrives as "?".
        self.assert_written(self.run_tool(["grüße, 日本"]), b"gr\xfc\xdfe, ??")

    def test_picture_held_open_by_another_program(self):
        self.plant_old_picture()
        holder = subprocess.Popen(RUNNER + [HOLDER, windows_path(self.picture)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            import time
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
        import pty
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
        import time
        deadline = time.monotonic() + 10
        while self.new_files() and time.monotonic() < deadline:
            time.sleep(0.01)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + UNITTEST_ARGS, verbosity=2)
