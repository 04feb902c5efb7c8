// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// node read_jsqr.js JSQR PICTURE...: what jsQR (its dist/jsQR.js at JSQR)
// reads from each 32-bit BMP, framed by a white border as on a screen, one
// line a picture: the text in UTF-8 as hexadecimal, or "-" when it finds
// none.
"use strict";
const fs = require("fs");
const jsQR = require(process.argv[2]);
const MARGIN = 32;

function read(path) {
  const file = fs.readFileSync(path);
  const offset = file.readUInt32LE(10);
  const width = file.readInt32LE(18);
  const height = file.readInt32LE(22);
  const rows = Math.abs(height);
  const w = width + 2 * MARGIN;
  const h = rows + 2 * MARGIN;
  const rgba = new Uint8ClampedArray(w * h * 4).fill(255);
  for (let y = 0; y < rows; y++) {
    const stored = height > 0 ? rows - 1 - y : y;  // bottom-up unless the height is negative
    for (let x = 0; x < width; x++) {
      const from = offset + (stored * width + x) * 4;
      const to = ((y + MARGIN) * w + x + MARGIN) * 4;
      rgba[to] = file[from + 2];
      rgba[to + 1] = file[from + 1];
      rgba[to + 2] = file[from];
    }
  }
  const code = jsQR(rgba, w, h);
  return code ? Buffer.from(code.data, "utf8").toString("hex") : "-";
}

process.stdout.write(process.argv.slice(3).map(read).join("\n") + "\n");
