# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Golden pictures: texts with the SHA-256 of the exact file that the tool
writes for each, and the modules per side of its symbol. The hashes are no
output of the tests' own drawing: each was taken once from the tool's
picture after the readers had shown the text as typed, from the file as
written and from a copy with a white border (zbar, ZXing, zxing-wasm and
jsQR; for bytes that are not UTF-8, zbar's raw bytes), by

    python3 tests/e2e/golden.py EXECUTABLE

which runs EXECUTABLE on each text of the table in a fresh folder, has the
readers read each picture (QRBMP_JSQR and QRBMP_ZXING_WASM set, see
readers.py) and prints each confirmed row with the hash of its picture,
saying so where one differs from the table. A change of the rule for what
goes into the symbol, or of the drawing, changes hashes here: such a change
is made here on purpose, after the readers have read the new pictures."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

import readers


# Texts of many scripts, as people type them. Without a mark in the symbol
# readers guess what its bytes mean, and guess many of these wrong.
SCRIPTS = [
    ("ASCII", "Hello, world"),
    ("Latin-1 letters", "Crème brûlée"),
    ("the euro sign", "5 €"),
    ("typographic quotes", "“Hi”"),
    ("Cyrillic", "Привет"),
    ("Polish", "Zażółć gęślą jaźń"),
    ("Greek", "Ελλάδα"),
    ("Turkish", "İstanbul ığdır"),
    ("Japanese", "東京"),
    ("half-width katakana", "ｱｲｳ"),
    ("an emoji", "smile 😀"),
    ("scripts mixed", "grüße, 日本"),
]


def letters(count, seed=0):
    """A text of `count` lower-case letters that is not one letter repeated."""
    return bytes(ord("a") + (i * 7 + seed) % 26 for i in range(count))


# label, text (str: typed, its UTF-8 form in the symbol, marked as such when
# it is not ASCII; bytes: as they stand, unmarked, the Linux build only when
# not ASCII), modules per side, SHA-256 of the file
GOLDEN = [
    ("ASCII", "Hello, world", 25,
     "14a80d9ec7d4fc40e81746fb961802d8a5d6ec26217aaf3ede39ffa147485e53"),
    ("digits: a numeric segment", "0123456789012345678901234567890123", 25,
     "6e46e5837b6cb11705d967e68a1ad162ab1db4fd2cbb8dcdc747f7fe7382fda2"),
    ("capitals: an alphanumeric segment", "HELLO WORLD $%*+-./:", 25,
     "b8bacfdf5a5c6e6873e923dbfcae5d98506c7d249a656898aa452c1435c91034"),
    ("7 letters: the most that version 1 holds", "abcdefg", 21,
     "78e0962f87da47d9ea43d3087a79f76f5a837c9f936b750f8365e4c52b154238"),
    ("8 letters take version 2", "abcdefgh", 25,
     "66bc19c17f5b1ba0373edd8eab780e3dc0daad8ba098370bc1561c2e10ccda44"),
    ("a text that looks like an option", "--help", 21,
     "9bd2bf133b80c24ccc00bac5a60f76615d1e332cbabc0682eda7d9b10d292439"),
    ("quotes, backslashes and wildcards as typed", 'say "hi" *.* C:\\dir\\', 29,
     "dc17be829c0e2156013882ea3481244c6eaf0ec1b05bf454b778c28917a659c7"),
    ("1273 letters: the most that version 40 holds", letters(1273), 177,
     "2880bcf96ed3acf4dc6861e5c513e9b23944a6eed65138feb059117e8e1d995e"),
    ("digits among letters that libqrencode's split does not fit: one 8-bit segment",
     ("123456a" * 155)[:1085], 165,
     "dfa11eb0c59122980bec2e990b06fccde815001a9ec2ab6fba072c81d394ba0b"),
    ("digits among capitals that the split does not fit: one alphanumeric segment",
     ("1234567AB" * 206)[:1852], 177,
     "bb8f25e3a717b597e2a166050f759f9162665c6cd060fd7d72b017860ebc3dd2"),
    ("4 bytes of marked UTF-8: the most that version 1 holds", "éé", 21,
     "83526a1d8f940464b8a7f49de1dc08b38f2d86a369238dd1fb72722e44e431a8"),
    ("5 bytes of marked UTF-8 take version 2", "ééa", 25,
     "680e5f8687645d0c58d133d477422e676df7e67bd44bc5368fb515ced46b0469"),
    ("Latin-1 letters", "Crème brûlée", 29,
     "7436b7a79c8218f343f0037888493efffda33131980fa92b7f54c85328dfb4de"),
    ("the euro sign", "5 €", 25,
     "fd0f59555945e33c90362461f68b2ae48c4efe0e97ce7c9520b19bf8992c0571"),
    ("Cyrillic", "Привет", 29,
     "1d03bfcb751173a94fb1c10f320dc2eeddbee51a76b11bf4f25d4ad045741ca4"),
    ("Greek", "Ελλάδα", 29,
     "15b7e1ccd12a356a27287f8e30c922b42529d6c5720c49ad4c1ea4432d27bfa3"),
    ("Arabic", "مرحبا بالعالم", 33,
     "351da01e95e298ce39df8fcb8dc7618d71f9277050a20d3b82c433f3557bfbe0"),
    ("Hebrew", "שלום עולם", 29,
     "2e635f852f142ca79582567009667f0584e450e309f02e9b3b7018fbfac4c812"),
    ("Devanagari", "नमस्ते दुनिया", 37,
     "ded68a25f96c13334debe408c92b979825ba687684d76832da0cb508317e7ef0"),
    ("Thai", "สวัสดีชาวโลก", 37,
     "b8df6557ea8e274ebad9098873dc67902a4bc8c96af1a28c0975abde8fe4a0e4"),
    ("Korean", "안녕하세요", 29,
     "1c8666ea4d49e99c40fc904e473d30f1819f662d8980fa2e2d601d624775fe5f"),
    ("Japanese with half-width katakana", "東京 ｱｲｳ", 29,
     "0ec6cd6fa9dc323241aad6b5dbd7fdc8df29179e8ea017c4ed5b55e194d5da9c"),
    ("Chinese", "你好，世界", 29,
     "9da97da7d73f4660176ca26687b671e290e7f603c99a28a99416c8952103b14d"),
    ("an emoji beyond the Basic Multilingual Plane", "smile 😀", 25,
     "d15f0c5976902b73de5b32375520fb3a1cb540cc5ebbbb89fe79512e4133e2a2"),
    ("scripts mixed", "grüße, 日本", 29,
     "ddf2a367a8ea4808980611c84a46cc01dfea3bd146edf6f3797beaa22661f61d"),
    ("1272 bytes of marked UTF-8: the most that version 40 holds", "ü" + "a" * 1270, 177,
     "461c2294b39a12029f7cef9e68cc8cbde0346147105a0af81d9d17c403d4169a"),
    ("424 characters of three UTF-8 bytes", "日" * 424, 177,
     "c18c198a7f8fc261d3a0936bbceb7a7304d7652151102e522b1a6d876bd021be"),
    ("é then 1300 digits, more than one marked segment holds: ECI 26, 8-bit, numeric",
     "é" + "0123456789" * 130, 121,
     "9ddbf30a564fb8591a837705794ec3d6062062789fb680f134fb4844c3907ef9"),
    ("é then 1844 capitals: ECI 26, 8-bit, alphanumeric, the most that version 40 holds",
     "é" + ("HELLO WORLD" * 168)[:1844], 177,
     "1873076d423442d56721763ca660e1b8cd0fe5b69263cb2264f9513b37c0af3d"),
    ("digit runs and letters after é that the split of versions 10 to 26 fits in version 26",
     "é" + ("1" * 300 + "a11111111a") * 4 + ("1" * 300 + "a11111111a")[:68], 121,
     "12414713776bbffa6c36c7e4f6d1b8fefeadb21c70f1b95ccdc8a700fb30fa5a"),
    ("one digit more, which only the split of versions 27 to 40 fits, in version 27",
     "é" + ("1" * 300 + "a11111111a") * 4 + ("1" * 300 + "a11111111a")[:69], 125,
     "0ea6744e28442b9d2e4222cd9518a761c01ff73a0f10e41173caacf99a446b7c"),
    ("1274 bytes of seven digits and a letter: the split of fewest bits",
     ("1234567a" * 160)[:1274], 177,
     "7c1436b250bb67ef9784328df359f8dd29b31294eb77be4d6f8861ed4d58bd77"),
    ("1277 characters, 10 digits and 1267 letters: the most that version 40 holds",
     "0123456789" + letters(1267).decode(), 177,
     "6761a9b083eb7e1ebaec33ef350cd1382fa45bd123baf896daddafcb96b59eaf"),
    ("1274 bytes of seven digits and a Latin-1 é, no UTF-8: unmarked, the split of fewest bits",
     (b"1234567\xe9" * 160)[:1274], 177,
     "2949c4656351a42df56208de59d870e3c7c7d8acde3f27e4dfbadaf2071a9595"),
    ("Latin-1 bytes, no UTF-8: unmarked", "Crème brûlée".encode("latin-1"), 25,
     "18420317744079f630ec8e7528c2445b68733e46c727df638ad0c7efcbabbce9"),
    ("every byte but NUL, no UTF-8: unmarked", bytes(range(1, 256)), 85,
     "e4011c543e3d8a4ac09945be3c5b44aa9e0778bc70ddca733d3ccb006b1393ca"),
    ("1273 bytes that are no UTF-8: the most that version 40 holds", b"\xff" * 1273, 177,
     "1831ac57d97c5b075e814309441adb9ebcf9ba8a4a841a3200433619046260a9"),
]


def cut(part, size):
    """`part` repeated and cut to `size` characters."""
    return (part * (size // len(part) + 1))[:size]


# Long texts: the longest of digits and of the alphanumeric characters, which
# libqrencode's split fits version 40, and texts that it does not, since it
# gives each run of digits a numeric segment whose header costs more there
# than the run saves: those go in as one segment, alphanumeric (up to 1,852
# characters) or 8-bit (up to 1,273 bytes), and past that, as UTF-8 text past
# 1,272 bytes, as the split of fewest bits. Bytes that are no UTF-8 reach
# only the Linux build.
LONG_TEXTS = [
    ("3057 digits", cut("0123456789", 3057)),
    ("1852 capitals and symbols", cut("HELLO WORLD $%*+-./:", 1852)),
    ("902 bytes of four digits, a capital and a letter", cut("1111Aa", 902)),
    ("1085 bytes of six digits and a letter", cut("123456a", 1085)),
    ("1273 bytes of seven digits and a letter", cut("1234567a", 1273)),
    ("1273 bytes of three letters and seven digits", cut("abc1234567", 1273)),
    ("1273 bytes of capitals, letters and digits", cut("HELLO1234567x", 1273)),
    ("1085 bytes of six digits and a byte that is no UTF-8", cut(b"123456\xff", 1085)),
    ("1741 capitals and digits, fourteen digits to a capital", cut("11111111111111A", 1741)),
    ("1852 capitals and digits, seven digits to two capitals", cut("1234567AB", 1852)),
    ("é then 1300 digits: the split of fewest bits, marked", "é" + cut("0123456789", 1300)),
    ("é then 1844 capitals: the split of fewest bits, marked", "é" + cut("HELLO WORLD", 1844)),
    ("é then 1307 of digit runs and letters, in version 26",
     "é" + cut("1" * 300 + "a11111111a", 1308)),
    ("é then 1308 of digit runs and letters, in version 27",
     "é" + cut("1" * 300 + "a11111111a", 1309)),
    ("1275 bytes of seven digits and a letter: the split of fewest bits", cut("1234567a", 1275)),
    ("1274 bytes of seven digits and a Latin-1 é: the split of fewest bits, unmarked",
     cut(b"1234567\xe9", 1274)),
]


def typed_only(text):
    """Whether the Windows build can be given `text`: typed text, or bytes
    of ASCII alone."""
    return isinstance(text, str) or text.isascii()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def confirm(exe):
    """Prints each row of GOLDEN that the readers confirm, with the hash and
    the side of the picture that `exe` writes; returns whether all were
    confirmed and matched the table."""
    good = True
    with tempfile.TemporaryDirectory(prefix="qrbmp-golden-") as root:
        home = os.path.join(root, "app")
        os.mkdir(home)
        copy = shutil.copy(exe, home)
        pictures = []
        for i, (label, text, _, _) in enumerate(GOLDEN):
            subprocess.run([copy, text], check=True, cwd=root)
            picture = os.path.join(root, "%d.bmp" % i)
            os.replace(os.path.join(home, "qr.bmp"), picture)
            readers.framed(picture, os.path.join(root, "%d-framed.bmp" % i))
            pictures.append(picture)
        both = pictures + [p[:-4] + "-framed.bmp" for p in pictures]
        shown = {name: readers.read(name, both) for name in readers.READERS}
        for i, (label, text, side, digest) in enumerate(GOLDEN):
            if isinstance(text, bytes) and not text.isascii():
                seen = {readers.zbar_raw(both[i]), readers.zbar_raw(both[i + len(GOLDEN)])}
                confirmed = seen == {text}
            else:
                typed = text if isinstance(text, str) else text.decode()
                confirmed = all(shown[name][i] == typed and shown[name][i + len(GOLDEN)] == typed
                                for name in readers.READERS)
            with open(pictures[i], "rb") as f:
                width = int.from_bytes(f.read()[18:22], "little") // 8
            now = sha256(pictures[i])
            if not confirmed:
                print("NOT CONFIRMED by the readers: %s" % label)
                good = False
                continue
            if (width, now) != (side, digest):
                print("DIFFERS from the table: ", end="")
                good = False
            print("%s: %d modules, %s" % (label, width, now))
    return good


if __name__ == "__main__":
    sys.exit(0 if confirm(os.path.abspath(sys.argv[1])) else 1)
