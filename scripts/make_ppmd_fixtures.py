#!/usr/bin/env python3
"""Writes the PPMd test fixtures: tests/data/ppmd/<name>.zip.

Each fixture is a zip, made by 7-Zip (7zz), holding one PPMd entry whose
content comes from a small deterministic generator.
tests/zip_formats/codecs/ppmd_test.cpp runs the same generator to get the
expected bytes, so only the compressed data is stored. Keep the two
generators in step.

Usage: scripts/make_ppmd_fixtures.py [output-dir]
"""
import os
import subprocess
import sys
import tempfile

SYLLABLES = ["ka", "lo", "mi", "ne", "su", "ta", "ri", "po",
             "de", "va", "shi", "ur", "el", "on", "gra", "th"]


class XorShift32:
    def __init__(self, seed):
        self.x = seed

    def next(self):
        x = self.x
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.x = x
        return x


def make_text(size, seed):
    """Sentences of made-up words, skewed towards a few frequent ones."""
    rng = XorShift32(seed)
    vocab = []
    for _ in range(256):
        n = 1 + rng.next() % 3
        vocab.append("".join(SYLLABLES[rng.next() % 16] for _ in range(n)))
    out = bytearray()
    capital = True
    while len(out) < size:
        a = rng.next() % 256
        b = rng.next() % 256
        word = vocab[min(a, b)]
        if capital:
            word = word[0].upper() + word[1:]
            capital = False
        out += word.encode()
        r = rng.next() % 16
        if r == 0:
            out += b".\n"
            capital = True
        elif r == 1:
            out += b", "
        elif r == 2:
            out += b" " + str(rng.next() % 1000).encode() + b" "
        else:
            out += b" "
    return bytes(out[:size])


def make_dna(size, seed):
    """Uniformly random ACGT: every long context is new."""
    rng = XorShift32(seed)
    return bytes(b"ACGT"[rng.next() >> 30] for _ in range(size))


def make_bytes(size, seed):
    """Binary data: mostly 0-5, one byte in eight anything at all."""
    rng = XorShift32(seed)
    out = bytearray()
    for _ in range(size):
        r = rng.next()
        out.append((r >> 8) & 0xFF if r % 8 == 0 else (r >> 8) % 6)
    return bytes(out)


GENERATORS = {"text": make_text, "dna": make_dna, "bytes": make_bytes}

# name, generator, size, seed, 7zz options. -mx=9 selects the cut-off
# restoration method, lower levels restart; 1 MiB of model memory with
# order 16 runs out of memory several times over these sizes. There is no
# empty fixture: 7zz stores an empty file instead of compressing it.
FIXTURES = [
    ("short_text", "text", 200, 2, []),
    ("text_o6", "text", 40000, 3, ["-mx=5"]),
    ("text_o16_restart", "text", 200000, 4, ["-mo=16", "-mmem=1m", "-mx=5"]),
    ("text_o16_cutoff", "text", 200000, 5, ["-mo=16", "-mmem=1m", "-mx=9"]),
    ("dna_o12_cutoff", "dna", 100000, 6, ["-mo=12", "-mmem=1m", "-mx=9"]),
    ("bytes_o2", "bytes", 30000, 7, ["-mo=2", "-mmem=1m", "-mx=5"]),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "data", "ppmd")
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, gen, size, seed, options in FIXTURES:
            data = GENERATORS[gen](size, seed)
            src = os.path.join(tmp, name + ".dat")
            with open(src, "wb") as f:
                f.write(data)
            target = os.path.join(os.path.abspath(out_dir), name + ".zip")
            if os.path.exists(target):
                os.remove(target)
            subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd", *options, target, name + ".dat"],
                           cwd=tmp, check=True, stdout=subprocess.DEVNULL)
            print(f"{name}: {size} -> {os.path.getsize(target)} bytes")


if __name__ == "__main__":
    main()
