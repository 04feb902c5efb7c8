# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""QR Code readers that people use, each run as its own program on a batch
of picture files, each reading a file as it stands: zbar (zbarimg), ZXing
for Java (the core of most Android readers), ZXing-C++ 2.x (the npm package
zxing-wasm, as web pages and Node programs use it), jsQR (web pages), and
Debian 12's zxing-cpp 1.4. Each answers with the text that it would show,
or None. framed() makes the copy of a picture with a white border that a
screen or a print gives a camera.

Where to find them: Debian's zbar-tools, libzxing-core-java with
libzxing-javase-java (and a JDK to run a one-file program) and
python3-zxing-cpp; jsQR's dist/jsQR.js at QRBMP_JSQR and zxing-wasm's
unpacked package at QRBMP_ZXING_WASM (scripts/test.sh fetches both from the
npm registry and checks their SHA-256)."""

import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
JAVA_CLASSPATH = "/usr/share/java/javase.jar:/usr/share/java/core.jar"
SYSTEM_PYTHON = "/usr/bin/python3"  # the one that python3-zxing-cpp is built for
BORDER = 32  # pixels: four modules, the quiet zone a QR Code symbol needs


def framed(path, copy):
    """Writes to `copy` the 32-bit BMP at `path` with a white border of
    BORDER pixels on every side."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    rows, side = abs(height), width + 2 * BORDER
    white_row = b"\xff" * (4 * side)
    edge = b"\xff" * (4 * BORDER)
    pixels = b"".join(
        [white_row] * BORDER
        + [edge + data[offset + 4 * width * y:offset + 4 * width * (y + 1)] + edge
           for y in range(rows)]
        + [white_row] * BORDER)
    height = rows + 2 * BORDER if height > 0 else -(rows + 2 * BORDER)
    header = struct.pack("<2sIHHIIiiHHIIiiII", b"BM", 54 + len(pixels), 0, 0, 54, 40, side,
                         height, 1, 32, 0, 0, 0, 0, 0, 0)
    with open(copy, "wb") as f:
        f.write(header + pixels)


def zbar_raw(path):
    """What zbar reads from the picture at `path` as raw bytes, whatever
    they mean, or None. It looks for QR Code symbols alone: the other kinds
    only take time."""
    run = subprocess.run(["zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", "-Sbinary",
                          path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return run.stdout if run.returncode == 0 else None


def _zbar(paths):
    texts = []
    for path in paths:
        run = subprocess.run(["zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", path],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # zbarimg ends the text with a line end of its own.
        texts.append(run.stdout[:-1].decode("utf-8", "replace") if run.returncode == 0 else None)
    return texts, None


def _batch(command, paths):
    """Runs a reader that takes a batch of pictures and answers a line each:
    the text in UTF-8 as hexadecimal, " mirrored" after it where the reader
    tells that it read a mirror image, or "-"."""
    run = subprocess.run(command + list(paths), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=True)
    lines = run.stdout.decode("ascii").splitlines()
    if len(lines) != len(paths):
        raise RuntimeError("%s answered %d lines for %d pictures: %s"
                           % (command[0], len(lines), len(paths), run.stderr.decode()))
    texts, mirrored = [], []
    for line in lines:
        text, _, flag = line.partition(" ")
        texts.append(None if text == "-" else bytes.fromhex(text).decode("utf-8", "replace"))
        mirrored.append(flag == "mirrored")
    return texts, mirrored


def _from_environment(name, what):
    if not os.environ.get(name):
        raise OSError("%s does not name %s" % (name, what))
    return os.environ[name]


def _zxing(paths):
    texts, _ = _batch(["java", "-cp", JAVA_CLASSPATH, os.path.join(HERE, "ReadZxing.java")], paths)
    return texts, None


def _zxing_wasm(paths):
    package = _from_environment("QRBMP_ZXING_WASM", "zxing-wasm's unpacked package")
    return _batch(["node", os.path.join(HERE, "read_zxingwasm.js"), package], paths)


def _jsqr(paths):
    script = _from_environment("QRBMP_JSQR", "jsQR's dist/jsQR.js")
    texts, _ = _batch(["node", os.path.join(HERE, "read_jsqr.js"), script], paths)
    return texts, None


def _zxing_cpp(paths):
    texts, _ = _batch([SYSTEM_PYTHON, os.path.join(HERE, "read_zxingcpp.py")], paths)
    return texts, None


# The readers that read mirror images, as QR Code readers must.
READERS = {"zbar": _zbar, "ZXing": _zxing, "zxing-wasm": _zxing_wasm, "jsQR": _jsqr}
# Debian 12's zxing-cpp 1.4 reads the tool's mirrored picture only when the
# symbol's mask pattern is an even one (0, 2, 4 or 6): so it was found on
# this tool's pictures, and so the test asserts (mask_pattern()).
ZXING_CPP = "zxing-cpp 1.4"
ALL_READERS = dict(READERS, **{ZXING_CPP: _zxing_cpp})


def read(name, paths):
    """What the reader `name` shows for each picture in `paths`, in order."""
    return ALL_READERS[name](paths)[0]


def read_mirrored(name, paths):
    """What the reader `name` shows for each picture in `paths`, and for
    each whether it read a mirror image, or None for a reader that does not
    tell (only zxing-wasm does)."""
    return ALL_READERS[name](paths)


def refusal(name, probe):
    """Why the reader `name` cannot be run here, or None: tried on the
    picture `probe`. What it reads there is the test's to judge."""
    try:
        read(name, [probe])
    except (OSError, subprocess.CalledProcessError, RuntimeError) as error:
        return "%s cannot run here: %s" % (name, error)
    return None


def mask_pattern(path):
    """The mask pattern (0 to 7) of the symbol in the tool's picture at
    `path`, from its first copy of the format information: module row 8,
    columns 0 to 5 hold the format's bits 14 to 9; bits 12 to 10, unmasked,
    are the mask. Module row y is stored in rows 8y to 8y + 7."""
    with open(path, "rb") as f:
        data = f.read()
    width, = struct.unpack_from("<i", data, 18)

    def dark(row, column):
        at = 54 + 4 * (width * (8 * row) + 8 * column)
        return data[at:at + 4] != b"\xff\xff\xff\xff"

    bits = [dark(8, column) for column in (2, 3, 4)]  # format bits 12, 11, 10
    value = bits[0] << 2 | bits[1] << 1 | bits[2]
    return value ^ 0b101  # the format's fixed mask 101010000010010, bits 12 to 10
