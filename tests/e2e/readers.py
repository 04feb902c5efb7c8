# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Four QR Code readers that people use, each run as its own program on a
batch of pictures: zbar (zbarimg), ZXing for Java (the core of most Android
readers), its C++ port zxing-cpp, and jsQR (web pages). Each is shown the
picture framed by a white border, as on a screen, and answers with the text
that it would show, or None.

Where to find them: Debian's zbar-tools, libzxing-core-java with
libzxing-javase-java (and a JDK to run a one-file program) and
python3-zxing-cpp; jsQR's dist/jsQR.js at QRBMP_JSQR (scripts/test.sh
fetches it from the npm registry and checks its SHA-256)."""

import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
JAVA_CLASSPATH = "/usr/share/java/javase.jar:/usr/share/java/core.jar"
SYSTEM_PYTHON = "/usr/bin/python3"  # the one that python3-zxing-cpp is built for


def _zbar(paths):
    texts = []
    for path in paths:
        run = subprocess.run(["zbarimg", "--raw", "-q", path], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        # zbarimg ends the text with a line end of its own.
        texts.append(run.stdout[:-1].decode("utf-8", "replace") if run.returncode == 0 else None)
    return texts


def _batch(command, paths):
    """Runs a reader that takes a batch of pictures and answers a line each."""
    run = subprocess.run(command + list(paths), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=True)
    lines = run.stdout.decode("ascii").splitlines()
    if len(lines) != len(paths):
        raise RuntimeError("%s answered %d lines for %d pictures: %s"
                           % (command[0], len(lines), len(paths), run.stderr.decode()))
    return [None if line == "-" else bytes.fromhex(line).decode("utf-8", "replace")
            for line in lines]


def _zxing(paths):
    return _batch(["java", "-cp", JAVA_CLASSPATH, os.path.join(HERE, "ReadZxing.java")], paths)


def _zxing_cpp(paths):
    # zxing-cpp 1.4 reads no mirror image: it is shown the rows the other way.
    return _batch([SYSTEM_PYTHON, os.path.join(HERE, "read_zxingcpp.py"), "--upright"], paths)


def _jsqr(paths):
    if not os.environ.get("QRBMP_JSQR"):
        raise OSError("QRBMP_JSQR does not name jsQR's dist/jsQR.js")
    return _batch(["node", os.path.join(HERE, "read_jsqr.js"), os.environ["QRBMP_JSQR"]], paths)


READERS = {"zbar": _zbar, "ZXing": _zxing, "zxing-cpp": _zxing_cpp, "jsQR": _jsqr}


def read(name, paths):
    """What the reader `name` shows for each picture in `paths`, in order."""
    return READERS[name](paths)


def refusal(name, probe, text):
    """Why the reader `name` cannot be run here, or None: tried on the
    picture `probe` of the ASCII `text`, which any reader reads."""
    try:
        texts = read(name, [probe])
    except (OSError, subprocess.CalledProcessError, RuntimeError) as error:
        return "%s cannot run here: %s" % (name, error)
    if texts != [text]:
        return "%s cannot read a plain picture here (it read %r)" % (name, texts)
    return None
