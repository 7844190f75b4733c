#!/usr/bin/env python3
"""Builds the Deflate64 test archives in tests/data/deflate64 with 7-Zip.

The entry contents come from a small seeded generator that
tests/zip_formats/codecs/deflate64_test.cpp repeats byte for byte, so the tests
know the expected output without storing it. Each content is chosen to make
the encoder use one feature of the format:

  long_matches.txt  distances beyond 32 KiB (distance codes 30 and 31), runs
                    with distances 1, 2 and 7, and more output than the
                    decoder buffers at once. (7-Zip caps its matches at 257
                    bytes, so it never sends Deflate64's long length code
                    285; the tests craft streams for that.)
  mixed.bin         text around incompressible bytes, which 7-Zip sends as
                    stored blocks
  tiny.txt          a short line, sent as one fixed-Huffman block

Usage: scripts/make_deflate64_fixtures.py [output-dir]   (needs 7zz)
"""

import os
import subprocess
import sys
import tempfile
import zipfile

WORDS = [
    "the", "of", "zip", "entry", "window", "block", "stored", "length",
    "distance", "code", "table", "symbol", "literal", "history", "bits",
    "buffer", "a", "is", "on", "copy", "match", "stream", "deflate", "header",
    "with", "final", "extra", "tree", "byte", "output", "input", "end",
]


class Lcg:
    """64-bit linear congruential generator (Knuth's MMIX constants)."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return self.state >> 33


def prose(seed, words):
    rng = Lcg(seed)
    out = bytearray()
    for i in range(words):
        out += WORDS[rng.next() % len(WORDS)].encode()
        out += b"\n" if i % 12 == 11 else b" "
    return bytes(out)


def noise(seed, size):
    rng = Lcg(seed)
    return bytes(rng.next() & 0xFF for _ in range(size))


def long_matches():
    text = prose(1, 7000)  # 40163 bytes
    out = bytearray(text)
    out += text[2000:6000]  # 38163 back: distance code 30
    out += b"ab" * 5000
    out += text[1000:1400]  # 53163 back: distance code 31
    out += text[20000:21000]  # 34563 back
    out += b"=" * 70000
    out += b"abcdefg" * 3000
    out += b"0123456789" * 12000
    return bytes(out)


def mixed():
    return prose(2, 1500) + noise(3, 12000) + prose(4, 1500)


CONTENTS = {
    "long_matches.txt": long_matches,
    "mixed.bin": mixed,
    "tiny.txt": lambda: b"Deflate64, Deflate64, Deflate64, Deflate64!\n",
}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "tests", "data", "deflate64")
    os.makedirs(out_dir, exist_ok=True)
    archive = os.path.join(out_dir, "deflate64_fixtures.zip")
    if os.path.exists(archive):
        os.remove(archive)
    with tempfile.TemporaryDirectory() as work:
        for name, make in CONTENTS.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(make())
        subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", "-mx=9", archive, *CONTENTS],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            if info.compress_type != 9:
                sys.exit(f"{info.filename}: 7zz chose method {info.compress_type}, not Deflate64")
            print(f"{info.filename}: {info.file_size} -> {info.compress_size} bytes")


if __name__ == "__main__":
    main()
