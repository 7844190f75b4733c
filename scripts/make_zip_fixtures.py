#!/usr/bin/python3
"""Builds the zip reader's test fixtures under tests/data/zip/.

One archive per compression method, all holding the same text.txt (also
written out as text.txt for comparison): stored and deflate from Python's
zipfile, Deflate64, bzip2, LZMA (with and without end marker) and PPMd from
7-Zip (7zz), Zstandard and XZ as hand-built records around the output of the
zstd and xz tools. Then hand-made hostile archives, and one small non-zip
file per kind the reader names when it cannot open an input.

Run with Debian's /usr/bin/python3; needs 7zz, zstd and xz on PATH. The
output is the same on every run.
"""

import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "data", "zip")
# Modification time given to files before 7-Zip archives them, so that
# reruns produce the same bytes.
FIXED_TIME = 1704067200  # 2024-01-01


def text_content():
    """About 30 KB of text-like lines, the same every run."""
    rng = random.Random(20240501)
    words = ("the quick brown fox jumps over a lazy dog while documents, archives and "
             "entries are read one at a time; caf\u00e9 na\u00efve \u00fcber \u2013 \u4e2d\u6587").split()
    lines = []
    for i in range(500):
        lines.append(f"{i:04d} " + " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))))
    return ("\n".join(lines) + "\n").encode("utf-8")


def entry(name, data, method, crc, size, flags=0x0800, local_name=None, cd_offset=None,
          zip64=None):
    """One entry's fields for build(); zip64 is a dict of values for the
    ZIP64 extra field (keys 'size', 'csize', 'offset'), whose 32-bit fields
    are then written as 0xFFFFFFFF."""
    return dict(name=name, data=data, method=method, crc=crc, size=size, flags=flags,
                local_name=local_name, cd_offset=cd_offset, zip64=zip64 or {})


def build(entries, comment=b"", cd_offset_override=None, cd_size_override=None,
          count_override=None, disk=0):
    """A package from entry() dicts, with optional lies in the end record."""
    out = bytearray()
    directory = bytearray()
    for e in entries:
        offset = len(out)
        name = e["name"]
        local_name = e["local_name"] if e["local_name"] is not None else name
        z = e["zip64"]
        csize = 0xFFFFFFFF if "csize" in z else len(e["data"])
        usize = 0xFFFFFFFF if "size" in z else e["size"]
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e["flags"], e["method"], 0, 0x21,
                           e["crc"], len(e["data"]) if "csize" not in z else 0xFFFFFFFF,
                           usize, len(local_name), 0)
        out += local_name + e["data"]
        extra = b""
        values = [z[k] for k in ("size", "csize", "offset") if k in z]
        if values:
            extra = struct.pack("<HH", 1, 8 * len(values)) + b"".join(struct.pack("<Q", v) for v in values)
        cd_offset = e["cd_offset"] if e["cd_offset"] is not None else offset
        if "offset" in z:
            cd_offset = 0xFFFFFFFF
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, e["flags"], e["method"], 0,
                                 0x21, e["crc"], csize, usize, len(name), len(extra), 0, 0, 0, 0,
                                 cd_offset)
        directory += name + extra
    cd_offset = len(out)
    out += directory
    count = len(entries) if count_override is None else count_override
    out += struct.pack("<IHHHHIIH", 0x06054B50, disk, disk, count, count,
                       len(directory) if cd_size_override is None else cd_size_override,
                       cd_offset if cd_offset_override is None else cd_offset_override, len(comment))
    out += comment
    return bytes(out)


def raw_deflate(data, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def tool_output(args, data):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def seven_zip(method_option, text, path):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "text.txt")
        with open(src, "wb") as f:
            f.write(text)
        os.utime(src, (FIXED_TIME, FIXED_TIME))
        archive = os.path.join(tmp, "out.zip")
        subprocess.run(["7zz", "a", "-tzip", method_option, archive, src], check=True,
                       stdout=subprocess.DEVNULL)
        with open(archive, "rb") as f:
            write(path, f.read())


def method_fixtures(text):
    write("text.txt", text)
    crc = zlib.crc32(text)
    for name, method in (("method-stored.zip", zipfile.ZIP_STORED), ("method-deflate.zip", zipfile.ZIP_DEFLATED)):
        path = os.path.join(OUT, name)
        with zipfile.ZipFile(path, "w", method) as z:
            info = zipfile.ZipInfo("text.txt", date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, text)
    seven_zip("-mm=Deflate64", text, "method-deflate64.zip")
    seven_zip("-mm=BZip2", text, "method-bzip2.zip")
    seven_zip("-mm=LZMA", text, "method-lzma-eos.zip")
    seven_zip("-mm=LZMA:eos=off", text, "method-lzma.zip")
    seven_zip("-mm=PPMd", text, "method-ppmd.zip")
    zstd = tool_output(["zstd", "-q", "-c", "-19"], text)
    write("method-zstd.zip", build([entry(b"text.txt", zstd, 93, crc, len(text))]))
    xz = tool_output(["xz", "-q", "-c", "-6"], text)
    write("method-xz.zip", build([entry(b"text.txt", xz, 95, crc, len(text))]))


def hostile_fixtures(text):
    crc = zlib.crc32(text)
    deflated = raw_deflate(text)

    # The directory claims fewer bytes than the entry holds: the reader reads
    # on past the declared size and the checksum still matches.
    write("declared-smaller.zip", build([entry(b"text.txt", deflated, 8, crc, 100)]))
    # The directory claims more bytes than the entry holds.
    write("declared-larger.zip", build([entry(b"text.txt", deflated, 8, crc, len(text) * 10)]))
    write("crc-mismatch.zip", build([entry(b"text.txt", deflated, 8, crc ^ 0x1, len(text))]))

    # The compressed data stops short: the end of the archive follows
    # directly, while the directory still declares the full size.
    full = build([entry(b"text.txt", deflated, 8, crc, len(text))])
    half = len(deflated) // 2
    cut = bytearray(build([entry(b"text.txt", deflated[:half], 8, crc, len(text))]))
    # Restore the full compressed size in both headers.
    struct.pack_into("<I", cut, 18, len(deflated))
    cd = cut.index(b"PK\x01\x02")
    struct.pack_into("<I", cut, cd + 20, len(deflated))
    write("truncated-data.zip", bytes(cut))
    del full

    # The end record places the directory beyond the end of the file.
    write("cd-outside.zip", build([entry(b"a.txt", b"abc", 0, zlib.crc32(b"abc"), 3)],
                                  cd_offset_override=0x7FFFFFF0))
    # ZIP64 values that overflow any offset arithmetic.
    write("zip64-overflow.zip", build([
        entry(b"offset.txt", b"abc", 0, zlib.crc32(b"abc"), 3, zip64={"offset": 0xFFFFFFFFFFFFFFF0}),
        entry(b"csize.txt", b"abc", 0, zlib.crc32(b"abc"), 3, zip64={"csize": 0xFFFFFFFFFFFFFFFF}),
        entry(b"size.txt", b"abc", 0, zlib.crc32(b"abc"), 3, zip64={"size": 0xFFFFFFFFFFFFFFFF}),
    ]))
    # Two directory records pointing at the same local header and data.
    shared = build([entry(b"first.txt", deflated, 8, crc, len(text))])
    cd = shared.index(b"PK\x01\x02")
    eocd = shared.index(b"PK\x05\x06")
    record = shared[cd:eocd]
    second = record.replace(b"first.txt", b"other.txt")
    directory = record + second
    overlapping = shared[:cd] + directory + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(directory), cd, 0)
    write("overlapping.zip", overlapping)
    # Names a path-handling reader could trip on; only exact lookup applies.
    write("odd-names.zip", build([
        entry(b"../../etc/passwd", b"dots", 0, zlib.crc32(b"dots"), 4),
        entry(b"nul\x00name.txt", b"nul", 0, zlib.crc32(b"nul"), 3),
        entry(b"/absolute.txt", b"abs", 0, zlib.crc32(b"abs"), 3),
        entry(b"\x80\x9a\xe1.txt", b"cp437", 0, zlib.crc32(b"cp437"), 5, flags=0),
    ]))
    write("local-name-differs.zip", build([entry(b"central.txt", b"data", 0, zlib.crc32(b"data"), 4,
                                                 local_name=b"local-name-is-longer.txt")]))
    # Declares 10 GB; its data is not deflate at all, so any attempt to
    # decompress it would fail with a read error instead of the cap message.
    write("declares-10gb.zip", build([entry(b"huge.bin", b"\xff" * 64, 8, 0, 3,
                                            zip64={"size": 10 * 1000 ** 3})]))
    # 10 MiB of zeros declared as 1 MiB.
    zeros = b"\0" * (10 << 20)
    write("deflate-bomb.zip", build([entry(b"zeros.bin", raw_deflate(zeros), 8, zlib.crc32(zeros), 1 << 20)]))
    # The same with Deflate64, from 7-Zip, its declared size patched down.
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "zeros.bin")
        with open(src, "wb") as f:
            f.write(zeros)
        os.utime(src, (FIXED_TIME, FIXED_TIME))
        archive = os.path.join(tmp, "out.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", archive, src], check=True,
                       stdout=subprocess.DEVNULL)
        with open(archive, "rb") as f:
            patched = bytearray(f.read())
    struct.pack_into("<I", patched, 22, 1 << 20)
    cd = patched.index(b"PK\x01\x02")
    struct.pack_into("<I", patched, cd + 24, 1 << 20)
    write("deflate64-bomb.zip", bytes(patched))


def not_zip_fixtures():
    kinds = {
        "empty": b"",
        "pdf": b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n",
        "xml": b"<?xml version=\"1.0\"?><root/>",
        "rtf": b"{\\rtf1\\ansi Hello}",
        "png": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
        "ole2": b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 24,
        "gif": b"GIF89a\x01\0\x01\0",
        "rar": b"Rar!\x1a\x07\x01\0",
        "7z": b"7z\xbc\xaf\x27\x1c\0\x04",
        "jpeg": b"\xff\xd8\xff\xe0\0\x10JFIF",
        "gzip": b"\x1f\x8b\x08\0\0\0\0\0",
        "unknown": b"just some text\n",
    }
    os.makedirs(os.path.join(OUT, "not-zip"), exist_ok=True)
    for kind, data in kinds.items():
        write(os.path.join("not-zip", kind + ".bin"), data)


def main():
    os.makedirs(OUT, exist_ok=True)
    text = text_content()
    method_fixtures(text)
    hostile_fixtures(text)
    not_zip_fixtures()
    return 0


if __name__ == "__main__":
    sys.exit(main())
