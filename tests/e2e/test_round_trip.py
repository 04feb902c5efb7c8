#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Random texts of every version, each drawn exactly and read back through
zbar: QRBMP_ROUND_TRIPS texts (default 40, one for each version) made from
QRBMP_SEED (default 1, so that a run repeats the last; "random" draws a new
seed and prints it). Environment: see harness.py."""

import os
import random
import subprocess
import sys

from harness import (BYTE_CAPACITY_H, RUNNER, WINDOWS, Run, Slot, ToolTestCase,
                     command_line_argument, expected_picture, main, run_in_slots, symbol_width,
                     zbar_read)

# The ECI header of a text marked as UTF-8 takes 12 bits of the symbol, so a
# version holds at least 2 bytes fewer of such a text.
ECI_BYTES = 2


def random_typed_text(rng, alphabet, size):
    """Characters drawn from `alphabet` until one more could take the text's
    UTF-8 bytes past `size`."""
    text = ""
    while True:
        longer = text + rng.choice(alphabet)
        if len(longer.encode()) > size:
            return text or longer
        text = longer


class RoundTrip(ToolTestCase):
    # Alphabets that lead libqrencode to different segment modes and the
    # tool to mark the text or not: printable ASCII, digits with upper-case
    # letters (numeric and alphanumeric segments), and characters of many
    # scripts (marked UTF-8); on Linux also any byte but NUL (which argv
    # cannot carry), hardly ever valid UTF-8 and so unmarked. Windows takes
    # typed text, not bytes.
    TYPED_ALPHABETS = [
        ("printable", [chr(c) for c in range(32, 127)]),
        ("digits and capitals", list("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:")),
        ("many scripts", list("Жизнь日本語한국어😀🎉ŁódźＡＢＣ ｱｲｳ€“”" + "grüße ½ abc xyz")),
    ]
    LINUX_ALPHABETS = [("any byte", bytes(range(1, 256)))]

    AT_ONCE = 4  # texts at a time, each in a folder of its own

    def test_random_texts_read_back_exactly(self):
        # Each text's length lies in the range that one version holds as
        # 8-bit data, versions shuffled so that each 40 texts cover all of
        # them; segments other than 8-bit data can only make the symbol
        # smaller.
        count = int(os.environ.get("QRBMP_ROUND_TRIPS", "40"))
        seed = os.environ.get("QRBMP_SEED", "1")
        seed = random.randrange(1 << 32) if seed == "random" else int(seed)
        print("round trip: %d texts, QRBMP_SEED=%d" % (count, seed), file=sys.stderr)
        rng = random.Random(seed)
        versions = []
        while len(versions) < count:
            versions += rng.sample(range(1, 41), 40)
        alphabets = self.TYPED_ALPHABETS + ([] if WINDOWS else self.LINUX_ALPHABETS)
        cases = []
        for i, version in enumerate(versions[:count]):
            label, alphabet = alphabets[i % len(alphabets)]
            shortest = BYTE_CAPACITY_H[version - 2] + 1 if version > 1 else 1
            length = rng.randint(shortest, BYTE_CAPACITY_H[version - 1])
            if isinstance(alphabet, bytes):
                typed = text = bytes(rng.choice(alphabet) for _ in range(length))
            else:
                beyond_ascii = any(ord(c) > 127 for c in alphabet)
                typed = random_typed_text(rng, alphabet, length - (ECI_BYTES if beyond_ascii else 0))
                text = typed.encode()
            cases.append((dict(seed=seed, text=i, version=version, length=length, alphabet=label),
                          typed, text))
        slots = [Slot(os.path.join(self.root, "slot-%d" % n)) for n in range(self.AT_ONCE)]
        outcomes = run_in_slots(slots, cases, round_trip)
        for (labels, typed, text), outcome in zip(cases, outcomes):
            with self.subTest(**labels):
                self.assertEqual((outcome.run.status, outcome.run.stdout, outcome.run.stderr),
                                 (0, b"", b""))
                self.assertEqual(outcome.others, [])
                self.assertTrue(outcome.drawn_exactly, "not the picture of libqrencode's matrix")
                self.assertLessEqual(outcome.width, 17 + 4 * labels["version"])
                self.assert_reads_back(outcome.read, text)

    def assert_reads_back(self, read, text):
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


class RoundTripOutcome:
    """One text's run in its slot: the run, any file left beside "qr.bmp" or
    in the current folder, whether the picture is exactly the one drawn
    from libqrencode's matrix, its modules per side, and what zbar read."""

    def __init__(self, slot, typed, text):
        self.run = Run(subprocess.run(RUNNER + [slot.exe, command_line_argument(typed)],
                                      cwd=slot.cwd, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE))
        self.others = sorted(set(os.listdir(slot.home)) - {os.path.basename(slot.exe), "qr.bmp"})
        self.others += os.listdir(slot.cwd)
        try:
            with open(slot.picture, "rb") as f:
                picture = f.read()
        except FileNotFoundError:
            picture = b""
        self.drawn_exactly = picture == expected_picture(text)
        self.width = symbol_width(picture) if self.drawn_exactly else None
        self.read = zbar_read(slot.picture) if self.drawn_exactly else None


def round_trip(slot, case):
    _, typed, text = case
    return RoundTripOutcome(slot, typed, text)


if __name__ == "__main__":
    main()
