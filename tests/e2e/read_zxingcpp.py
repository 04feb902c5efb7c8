# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""python3 read_zxingcpp.py PICTURE...: what zxing-cpp 1.4 (Debian 12's
python3-zxing-cpp) reads from each 32-bit BMP, its pixels as the file stores
them (rows bottom-up unless the height is negative), one line a picture: the
text in UTF-8 as hexadecimal, or "-" when it finds none. Run by the Python
that python3-zxing-cpp belongs to (/usr/bin/python3)."""

import struct
import sys

import zxingcpp


def gray(path):
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    rows = abs(height)
    pixels = bytearray(width * rows)
    for y in range(rows):
        stored = rows - 1 - y if height > 0 else y
        row = data[offset + stored * width * 4:offset + (stored + 1) * width * 4]
        pixels[y * width:(y + 1) * width] = bytes(
            (row[4 * x] * 29 + row[4 * x + 1] * 150 + row[4 * x + 2] * 77) >> 8
            for x in range(width))
    return memoryview(pixels).cast("B", shape=[rows, width])


def main():
    for path in sys.argv[1:]:
        result = zxingcpp.read_barcode(gray(path), formats=zxingcpp.BarcodeFormat.QRCode)
        print(result.text.encode().hex() if result is not None and result.valid else "-")


if __name__ == "__main__":
    main()
