// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// qrbmp TEXT: encodes TEXT as a QR Code symbol at error-correction level H
// and saves it as the picture "qr.bmp" beside this executable.
#include "main.h"

#include <assert.h>
#include <qrencode.h>
#include <stdio.h>
#include <stdlib.h>

#include "output_path.h"
#include "platform.h"
#include "symbol_bitmap.h"
#include "text.h"

static const char outputFileName[] = "qr.bmp";

// Prints a failure message, exactly as it stands, and gives the exit status.
static int fail(const char *message) {
  fputs(message, stdout);
  return -1;
}

int Qrbmp_run(int argc, char **argv) {
  /* where we run from */
  char *executablePath = Platform_executablePath();

  /* arguments */
  if (argc < 2) return -1;
  const char *text = argv[1];
  if (text == NULL) return fail("Out of memory");

  /* encode */
  QRcode *code;
  switch (Text_encode(text, &code)) {
    case TEXT_ENCODE_OK:
      break;
    case TEXT_ENCODE_REFUSED:
      return fail("NULL returned");
    case TEXT_ENCODE_NO_MEMORY:
      return fail("Out of memory");
  }

  /* draw */
  SymbolBitmap bitmap;
  switch (SymbolBitmap_new(&bitmap, code)) {
    case SYMBOLBITMAP_NEW_OK:
      break;
    case SYMBOLBITMAP_NEW_NO_MEMORY:
      return fail("Out of memory");
    case SYMBOLBITMAP_NEW_BAD_WIDTH:
      // libqrencode's symbols are 21 to 177 modules wide: any other width is a
      // fault of the library or of this program, not something a run can meet.
      assert(!"libqrencode returned a symbol of an impossible width");
      abort();
  }

  /* write */
  char *outputPath;
  switch (OutputPath_make(executablePath, Platform_separator, outputFileName, &outputPath)) {
    case OUTPUT_PATH_OK:
      break;
    case OUTPUT_PATH_NO_FOLDER:
      return fail("Unable to open file");
    case OUTPUT_PATH_NO_MEMORY:
      return fail("Out of memory");
  }
  switch (SymbolBitmap_write(&bitmap, outputPath)) {
    case PLATFORM_REPLACE_OK:
      break;
    case PLATFORM_REPLACE_OPEN_FAILED:
      return fail("Unable to open file");
    case PLATFORM_REPLACE_WRITE_FAILED:
      return fail("Unable to write file");
    case PLATFORM_REPLACE_NO_MEMORY:
      return fail("Out of memory");
  }

  /* release */
  free(outputPath);
  free(executablePath);
  SymbolBitmap_free(&bitmap);
  QRcode_free(code);
  return 0;
}

// Linux starts here. Windows starts at wmain (platform_win32.cpp), which hands
// the run its arguments in UTF-8.
int main(int argc, char **argv) { return Qrbmp_run(argc, argv); }
