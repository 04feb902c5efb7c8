// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// node read_zxingwasm.js PACKAGE PICTURE...: what ZXing-C++ 2.x, as the
// WebAssembly build of the npm package zxing-wasm unpacked at PACKAGE, reads
// from each picture file, as the file stands (its own image reader decodes
// it), one line a picture: the text in UTF-8 as hexadecimal, followed by
// " mirrored" when it read the symbol as a mirror image, or "-" when it
// finds none. The .wasm file is the package's own, read from PACKAGE, so
// nothing is fetched.
"use strict";
const fs = require("fs");
const path = require("path");
const zxing = require(path.join(process.argv[2], "dist/cjs/reader/index.js"));

async function main() {
  await zxing.prepareZXingModule({
    overrides: {
      wasmBinary: fs.readFileSync(path.join(process.argv[2], "dist/reader/zxing_reader.wasm")),
    },
    fireImmediately: true,
  });
  const lines = [];
  for (const picture of process.argv.slice(3)) {
    const results = await zxing.readBarcodes(new Uint8Array(fs.readFileSync(picture)), {
      formats: ["QRCode"],
      tryHarder: true,
      maxNumberOfSymbols: 1,
    });
    const result = results.find((r) => r.isValid);
    lines.push(result ? Buffer.from(result.text, "utf8").toString("hex") +
                   (result.isMirrored ? " mirrored" : "") : "-");
  }
  process.stdout.write(lines.join("\n") + "\n");
}

main().catch((error) => {
  process.stderr.write(String(error) + "\n");
  process.exit(1);
});
