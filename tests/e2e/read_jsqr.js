// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// node read_jsqr.js JSQR PICTURE...: what jsQR (its dist/jsQR.js at JSQR)
// reads from each 32-bit BMP, its pixels as the file stores them (rows
// bottom-up unless the height is negative), one line a picture: the text in
// UTF-8 as hexadecimal, or "-" when it finds none.
"use strict";
const fs = require("fs");
const jsQR = require(process.argv[2]);

function read(path) {
  const file = fs.readFileSync(path);
  const offset = file.readUInt32LE(10);
  const width = file.readInt32LE(18);
  const height = file.readInt32LE(22);
  const rows = Math.abs(height);
  const rgba = new Uint8ClampedArray(width * rows * 4);
  for (let y = 0; y < rows; y++) {
    const stored = height > 0 ? rows - 1 - y : y;
    for (let x = 0; x < width; x++) {
      const from = offset + (stored * width + x) * 4;
      const to = (y * width + x) * 4;
      rgba[to] = file[from + 2];
      rgba[to + 1] = file[from + 1];
      rgba[to + 2] = file[from];
      rgba[to + 3] = 255;
    }
  }
  const code = jsQR(rgba, width, rows);
  return code ? Buffer.from(code.data, "utf8").toString("hex") : "-";
}

process.stdout.write(process.argv.slice(3).map(read).join("\n") + "\n");
