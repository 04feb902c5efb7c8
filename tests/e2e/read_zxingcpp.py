# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""python3 read_zxingcpp.py PICTURE...: what zxing-cpp reads from each 32-bit
BMP, framed by a white border as on a screen, one line a picture: the text
in UTF-8 as hexadecimal, or "-" when it finds none.

zxing-cpp 1.4 (Debian 12) reads no mirror image, and the picture is the
symbol mirrored top to bottom; with --upright it is shown the rows in the
other order, as a camera sees the picture in a mirror. Run by the Python
that Debian's python3-zxing-cpp belongs to (/usr/bin/python3)."""

import struct
import sys

import zxingcpp

MARGIN = 32


def gray(path, upright):
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    rows = abs(height)
    w, h = width + 2 * MARGIN, rows + 2 * MARGIN
    pixels = bytearray(b"\xff" * (w * h))
    for y in range(rows):
        stored = rows - 1 - y if height > 0 else y  # bottom-up unless the height is negative
        if upright:
            stored = rows - 1 - stored
        row = data[offset + stored * width * 4:offset + (stored + 1) * width * 4]
        start = (y + MARGIN) * w + MARGIN
        pixels[start:start + width] = bytes(
            (row[4 * x] * 29 + row[4 * x + 1] * 150 + row[4 * x + 2] * 77) >> 8
            for x in range(width))
    return memoryview(pixels).cast("B", shape=[h, w])


def main():
    upright = sys.argv[1] == "--upright"
    for path in sys.argv[2 if upright else 1:]:
        result = zxingcpp.read_barcode(gray(path, upright), formats=zxingcpp.BarcodeFormat.QRCode)
        print(result.text.encode().hex() if result is not None and result.valid else "-")


if __name__ == "__main__":
    main()
