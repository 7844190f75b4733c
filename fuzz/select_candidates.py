#!/usr/bin/env python3
"""Copies the inputs that may enter a kept corpus into one directory.

    select_candidates.py --public DIR --out DIR [--max-bytes N] SOURCE_DIR...

An input is left out when it is longer than --max-bytes (65536 by default),
when it is byte for byte a file of the public corpus, or when it is mostly
made of one: inputs of 1 KiB and more are cut into 32-byte windows at every
offset, and an input is left out when windows found in the public corpus
cover more than half of its bytes. Inputs are named by their SHA-1, so one
found twice is copied once. Prints how many inputs were copied and left out.
"""
import argparse
import hashlib
import os
import sys

WINDOW = 32
NEAR_COPY_MIN = 1024


def public_windows(public_dir):
    digests, windows = set(), set()
    for root, _, files in os.walk(public_dir):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            digests.add(hashlib.sha256(data).digest())
            # Windows at every 16th offset: an input sharing a run of at least
            # WINDOW + 15 bytes with a public file meets one of them.
            for i in range(0, len(data) - WINDOW + 1, 16):
                windows.add(hash(data[i:i + WINDOW]))
    return digests, windows


def covered_fraction(data, windows):
    covered_until = 0
    covered = 0
    for i in range(len(data) - WINDOW + 1):
        if hash(data[i:i + WINDOW]) in windows:
            start = max(i, covered_until)
            covered += i + WINDOW - start
            covered_until = i + WINDOW
    return covered / len(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--public", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--max-bytes", type=int, default=65536)
    parser.add_argument("sources", nargs="*")
    args = parser.parse_args()
    digests, windows = public_windows(args.public) if os.path.isdir(args.public) else (set(), set())
    if not digests:
        print("select_candidates: no public corpus at %s; only sizes are checked" % args.public, file=sys.stderr)
    os.makedirs(args.out, exist_ok=True)
    copied = too_long = public = 0
    for source in args.sources:
        if not os.path.isdir(source):
            continue
        for name in os.listdir(source):
            path = os.path.join(source, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            if len(data) > args.max_bytes:
                too_long += 1
                continue
            if hashlib.sha256(data).digest() in digests or (
                    len(data) >= NEAR_COPY_MIN and covered_fraction(data, windows) > 0.5):
                public += 1
                continue
            target = os.path.join(args.out, hashlib.sha1(data).hexdigest())
            if not os.path.exists(target):
                with open(target, "wb") as f:
                    f.write(data)
                copied += 1
    print("candidates: %d copied, %d too long, %d from the public corpus" % (copied, too_long, public))


if __name__ == "__main__":
    main()
