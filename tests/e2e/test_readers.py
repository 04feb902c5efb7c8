#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The readers: QR Code readers that people use (readers.py) read each
golden picture (golden.py), the texts of many scripts and the long texts as
the tool writes them, from the file as written and framed, and show the
text as typed. One entry, e2e_readers, in the plain Linux build alone: the
other builds write the same bytes, which e2e_texts holds to the golden
SHA-256 and to the harness's drawing there, so that this one reading
answers for them. Environment: see harness.py and readers.py."""

import hashlib
import os
import shutil

import readers
from golden import GOLDEN, LONG_TEXTS, SCRIPTS
from harness import ToolTestCase, main

# scripts/test.sh installs every reader and sets this, so that a reader that
# cannot run there fails the test instead of skipping it.
REQUIRE_READERS = os.environ.get("QRBMP_REQUIRE_READERS") == "1"


class ReaderTestCase(ToolTestCase):
    def keep_picture(self, name, framed=False):
        """A copy of "qr.bmp" as pictures/NAME.bmp (all in one folder, so
        that each reader takes them in one batch), and with framed a copy
        with a white border beside it too; returns the copies' paths."""
        kept = os.path.join(self.root, "pictures")
        os.makedirs(kept, exist_ok=True)
        copies = [shutil.copy(self.picture, os.path.join(kept, name + ".bmp"))]
        if framed:
            copies.append(os.path.join(kept, name + "-framed.bmp"))
            readers.framed(self.picture, copies[-1])
        return copies

    def reader_runs_here(self, name, probe):
        """Fails (with QRBMP_REQUIRE_READERS) or skips the case when the
        reader `name` cannot run here, tried on the picture `probe`."""
        why = readers.refusal(name, probe)
        if why and REQUIRE_READERS:
            self.fail(why + " (QRBMP_REQUIRE_READERS is set)")
        if why:
            self.skipTest(why)


class GoldenPictures(ReaderTestCase):
    def test_every_reader_shows_each_golden_text(self):
        # As the golden hashes were taken (golden.py): every reader shows
        # the typed text (and ASCII bytes) as typed, from the file as
        # written and framed; for bytes that are no UTF-8, whose meaning
        # a reader can only guess, zbar's raw bytes are those bytes.
        pictures, framed = [], []
        for i, (label, text, _, digest) in enumerate(GOLDEN):
            with self.subTest(label):
                self.assert_outcome(self.run_tool([text]), 0, b"")
                self.assertEqual(hashlib.sha256(self.read_picture()).hexdigest(), digest)
                picture, border = self.keep_picture(str(i), framed=True)
                pictures.append(picture)
                framed.append(border)
        self.assertEqual(len(pictures), len(GOLDEN), "not every text gave its picture")
        for name in readers.READERS:
            with self.subTest(reader=name):
                self.reader_runs_here(name, pictures[0])
                shown = readers.read(name, pictures + framed)
                for i, (label, text, _, _) in enumerate(GOLDEN * 2):
                    path = (pictures + framed)[i]
                    with self.subTest(label, reader=name, border=i >= len(GOLDEN)):
                        if isinstance(text, str):
                            self.assertEqual(shown[i], text)
                        elif text.isascii():
                            self.assertEqual(shown[i], text.decode())
                        elif name == "zbar":
                            self.assertEqual(readers.zbar_raw(path), text)


class LongTexts(ReaderTestCase):
    def test_long_texts_are_read_back_as_typed(self):
        # Each picture exactly the one drawn from libqrencode's symbol, and
        # read back by zbar and ZXing: as typed, or for bytes that are no
        # UTF-8 as zbar's raw bytes.
        pictures = []
        for i, (label, text) in enumerate(LONG_TEXTS):
            with self.subTest(label):
                self.assert_written(self.run_tool([text]), text)
                pictures += self.keep_picture(str(i))
        self.assertEqual(len(pictures), len(LONG_TEXTS), "not every text gave its picture")
        for name in ("zbar", "ZXing"):
            with self.subTest(reader=name):
                self.reader_runs_here(name, pictures[0])
                shown = readers.read(name, pictures)
                for (label, text), picture, seen in zip(LONG_TEXTS, pictures, shown):
                    with self.subTest(label, reader=name):
                        if isinstance(text, bytes):
                            self.assertEqual(readers.zbar_raw(picture), text)
                        else:
                            self.assertEqual(seen, text)


class Scripts(ReaderTestCase):
    def test_every_reader_shows_the_text_as_typed(self):
        # Each picture as the tool wrote it, judged by the readers alone
        # (the golden pictures hold the exact bytes), kept with a copy
        # framed by a white border.
        pictures, framed = [], []
        for i, (label, typed) in enumerate(SCRIPTS):
            with self.subTest(label):
                self.assert_outcome(self.run_tool([typed]), 0, b"")
                picture, border = self.keep_picture(str(i), framed=True)
                pictures.append(picture)
                framed.append(border)
        self.assertEqual(len(pictures), len(SCRIPTS), "not every text gave its picture")
        # zxing-cpp 1.4 reads a mirrored picture only when its mask pattern
        # is even; the others read every one.
        masks = [readers.mask_pattern(picture) for picture in pictures]
        for name in readers.ALL_READERS:
            with self.subTest(reader=name):
                self.reader_runs_here(name, pictures[0])
                shown, mirrored = readers.read_mirrored(name, pictures + framed)
                for i, (label, typed) in enumerate(SCRIPTS * 2):
                    expected = typed
                    if name == readers.ZXING_CPP and masks[i % len(SCRIPTS)] % 2:
                        expected = None
                    with self.subTest(label, reader=name, border=i >= len(SCRIPTS)):
                        self.assertEqual(shown[i], expected)
                        if mirrored is not None:
                            self.assertTrue(mirrored[i], "not read as a mirror image")


if __name__ == "__main__":
    main(build="linux")
